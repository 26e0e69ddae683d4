// The security descriptor with GetKernelObjectSecurity and SetKernelObjectSecurity, which set it
// as given: SetSecurityInfo would merge in what the folder passes on.
#include "platform/access_control_win.h"

#include <cstring>
#include <vector>

namespace {

constexpr SECURITY_INFORMATION kOwnerAndGroup =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;

// No security on this file system.
bool NoSecurity(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// The security descriptor of `file` (self-relative): `what` of it. Empty on failure, with
// `error` set.
std::vector<BYTE> SecurityOf(HANDLE file, SECURITY_INFORMATION what, DWORD& error) {
  std::vector<BYTE> descriptor(256);
  DWORD needed = 0;
  while (!GetKernelObjectSecurity(file, what, descriptor.data(),
                                  static_cast<DWORD>(descriptor.size()), &needed)) {
    error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || needed <= descriptor.size()) return {};
    descriptor.resize(needed);
  }
  error = ERROR_SUCCESS;
  return descriptor;
}

// The discretionary ACL of `descriptor` as bytes; empty for none (everybody may do anything).
std::vector<BYTE> DaclBytes(std::vector<BYTE>& descriptor) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) || !present ||
      dacl == nullptr) {
    return {};
  }
  const BYTE* bytes = reinterpret_cast<const BYTE*>(dacl);
  return std::vector<BYTE>(bytes, bytes + dacl->AclSize);
}

}  // namespace

bool CopySecurity(HANDLE from, HANDLE to) {
  DWORD error = ERROR_SUCCESS;
  std::vector<BYTE> original = SecurityOf(from, kOwnerAndGroup | DACL_SECURITY_INFORMATION, error);
  if (original.empty()) return NoSecurity(error);
  // The owner first, while the new file still grants what the folder gave it.
  const HANDLE owner =
      ReOpenFile(to, WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (owner != INVALID_HANDLE_VALUE) {
    SetKernelObjectSecurity(owner, kOwnerAndGroup, original.data());  // where allowed
    CloseHandle(owner);
  }
  if (!SetKernelObjectSecurity(to, DACL_SECURITY_INFORMATION, original.data())) {
    return NoSecurity(GetLastError());
  }
  std::vector<BYTE> made = SecurityOf(to, DACL_SECURITY_INFORMATION, error);
  return !made.empty() && DaclBytes(made) == DaclBytes(original);
}
