// What every Windows file of the build needs alike: an owned handle, and the system's wording of
// an error.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};

// An open file or folder handle (never INVALID_HANDLE_VALUE: null stands for none).
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// Takes `handle` as CreateFileW returns it: INVALID_HANDLE_VALUE becomes none.
inline OwnedHandle Owned(HANDLE handle) {
  return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Windows' wording of `error` in English where the system has it (else in its own language),
// without the closing full stop and line end; "Windows error N" when it has none.
std::string WindowsErrorText(DWORD error);
