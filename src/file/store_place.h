// The result store's place on disk: the part of the store that differs between systems
// (store_place_posix.cpp, store_place_win.cpp). Before SQLite opens the store, its folder and its
// file are made as needed and checked, so that a store SQLite would open but that can't be
// trusted or used (another user's, a link, read-only, a folder) is refused with a reason.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

struct StorePlace {
  // The file's name as SQLite's VFS `vfs` takes it (UTF-8; on Windows in the extended-length form
  // when the file's or its journals' names are long), and the VFS (nullptr: SQLite's default).
  std::string sqliteName;
  const char* vfs = nullptr;
  // Which file was checked (POSIX: device and inode; Windows: volume serial and file index).
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};

// Makes the folder that holds `path` (and the folders above it) when it is missing, and the store
// file when it is missing, then checks them both and SQLite's files beside it (-wal, -shm,
// -journal). False, with `why` in English, when the store must not be used.
bool PrepareStorePlace(const NativePath& path, StorePlace& place, std::string& why);

// True when `path` still names the file PrepareStorePlace checked.
bool IsStillTheStoreFile(const NativePath& path, const StorePlace& place);
