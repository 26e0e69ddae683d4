// Who may open a file (Windows): the original's security descriptor carried to a new file that
// takes its place, so that a rewrite neither opens the file to more users nor shuts any out.
#pragma once

#include <windows.h>

// Gives the new file `to` (opened with READ_CONTROL and WRITE_DAC) the discretionary ACL of the
// original `from` (opened with READ_CONTROL) as it is, ACE for ACE with its inheritance flags and
// its protection, so that nothing the folder would pass on to a new file is added; and the
// original's owner and group where the process may set them (a handle to `to` is opened again
// with WRITE_OWNER for that). The ACL is read back: false when it is not the original's. A file
// system without security (FAT) has none to carry: true.
bool CopySecurity(HANDLE from, HANDLE to);
