// Who may read a file beyond its permission bits (POSIX): the access ACL and the extended
// attributes, carried from the original to a new file that takes its place.
#pragma once

// Gives the new file `to` the access ACL and the extended attributes of the original `from` (both
// open descriptors; `to` already has the original's owner, group where kept, and permission
// bits). The access ACL must end the same: one inherited from the folder's default ACL is
// replaced, and an original's extended ACL is copied; it can't be the same when the group could
// not be kept (`groupKept` false) and the original has one. Extended attributes are copied where
// the file system allows ("security.*" and "trusted.*" only as root; ACLs are not copied as
// attributes). False when the access ACL is not the same.
bool CopyAccessControl(int from, int to, bool groupKept);
