// Files named relative to an open folder handle (Windows): NtCreateFile with the folder as
// RootDirectory, and renames, hard links and deletions through NtSetInformationFile with the
// folder as the target's RootDirectory. Once the folder is open, no step resolves its path again,
// so a junction or directory link in the path pointed elsewhere meanwhile can't redirect a step
// into another folder. Nothing here allocates: the console's interruption handler uses it.
#pragma once

#include <windows.h>
// winternl.h needs windows.h first.
#include <winternl.h>

#include <string_view>

// The statuses the callers tell apart (ntstatus.h clashes with windows.h).
inline constexpr NTSTATUS kStatusNameInvalid = static_cast<NTSTATUS>(0xC0000033);
inline constexpr NTSTATUS kStatusNameCollision = static_cast<NTSTATUS>(0xC0000035);

// Opens or creates, as `disposition` says (FILE_OPEN, FILE_CREATE), the entry `name` of
// `folder` with `access` (SYNCHRONIZE added, and FILE_SYNCHRONOUS_IO_NONALERT to `options`, so
// the handle serves ReadFile and WriteFile as CreateFileW's do). `name` is one entry: trailing
// dots and spaces are dropped as the Win32 calls drop them, and a name holding a separator, a NUL
// or only dots is refused. Names are matched without regard to case, as CreateFileW matches them.
// INVALID_HANDLE_VALUE on failure, with the reason in `status`.
HANDLE OpenInFolder(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options, NTSTATUS& status) noexcept;

// Renames the open file `file` (opened with DELETE) to the entry `name` of `folder`, replacing a
// file there when `replace` is set (never a folder, nor a read-only or open file, as MoveFileExW).
NTSTATUS RenameInFolder(HANDLE file, HANDLE folder, std::wstring_view name, bool replace) noexcept;

// Gives the open file `file` a second name, the entry `name` of `folder`, which must be free:
// kStatusNameCollision when something holds it.
NTSTATUS LinkInFolder(HANDLE file, HANDLE folder, std::wstring_view name) noexcept;

// Removes the entry `name` of `folder`, a file (a link there is removed, not followed): the file
// is opened relative to the folder and marked for deletion through its handle. False when it
// could not be removed.
bool RemoveInFolder(HANDLE folder, std::wstring_view name) noexcept;

// The Win32 error for `status`, for messages and for telling "exists" from other failures.
DWORD ErrorOf(NTSTATUS status) noexcept;
