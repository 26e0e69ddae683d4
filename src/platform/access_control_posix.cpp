// The access ACL with libacl (acl_get_fd, acl_set_fd, compared with acl_cmp) and the extended
// attributes with flistxattr, fgetxattr and fsetxattr.
#include "platform/access_control_posix.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

namespace {

struct AclFree {
  void operator()(void* acl) const noexcept { acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

bool NoAcls(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// True when the ACL holds more than the owner, group and others entries the permission bits
// show.
bool Extended(acl_t acl) {
  mode_t mode = 0;
  return acl_equiv_mode(acl, &mode) != 0;
}

bool SameAccessAcl(int from, int to, bool groupKept) {
  const Acl original(acl_get_fd(from));
  if (!original) return NoAcls(errno);  // none on this file system: the bits say it all
  Acl made(acl_get_fd(to));
  if (!made) return false;
  if (!Extended(original.get())) {
    // The bits say who may read it (set already, narrowed where the group changed); an ACL the
    // new file inherited from the folder's default ACL must not add to them.
    if (!Extended(made.get())) return true;
    mode_t mode = 0;
    struct stat info;
    if (fstat(to, &info) != 0) return false;
    const Acl minimal(acl_from_mode(info.st_mode & 0777));
    if (!minimal || acl_set_fd(to, minimal.get()) != 0) return false;
    made.reset(acl_get_fd(to));
    return made && acl_equiv_mode(made.get(), &mode) == 0;
  }
  // Named users and groups besides the owner's group: with another owning group the same
  // entries would mean something else.
  if (!groupKept) return false;
  if (acl_cmp(original.get(), made.get()) == 0) return true;
  if (acl_set_fd(to, original.get()) != 0) return false;
  made.reset(acl_get_fd(to));
  return made && acl_cmp(original.get(), made.get()) == 0;
}

// Copies what the file system lets the process set; a name it refuses is left out.
void CopyExtendedAttributes(int from, int to) {
  const bool root = geteuid() == 0;
  std::vector<char> names(1024);
  ssize_t listed;
  while ((listed = flistxattr(from, names.data(), names.size())) < 0 && errno == ERANGE) {
    const ssize_t needed = flistxattr(from, nullptr, 0);
    if (needed < 0) return;
    names.resize(static_cast<std::size_t>(needed) + 1);
  }
  if (listed <= 0) return;
  std::vector<char> value;
  for (std::size_t at = 0; at < static_cast<std::size_t>(listed);) {
    const std::string_view name(names.data() + at);
    at += name.size() + 1;
    if (name.starts_with("system.")) continue;  // the ACLs, above
    if (!root && (name.starts_with("security.") || name.starts_with("trusted."))) continue;
    const ssize_t size = fgetxattr(from, name.data(), nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(from, name.data(), value.data(), value.size());
    if (got < 0) continue;
    fsetxattr(to, name.data(), value.data(), static_cast<std::size_t>(got), 0);
  }
}

}  // namespace

bool CopyAccessControl(int from, int to, bool groupKept) {
  if (!SameAccessAcl(from, to, groupKept)) return false;
  try {
    CopyExtendedAttributes(from, to);
  } catch (const std::bad_alloc&) {
    // No room for the names or a value: those left out are left out, as a file system's refusal.
  }
  return true;
}
