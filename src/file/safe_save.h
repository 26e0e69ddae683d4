// Replacing a file's content without ever exposing a half-written file under its name, and
// without ever putting back old content over a file that changed since it was read.
#pragma once

#include <cstdint>
#include <span>

#include "file/known_results.h"
#include "platform/file_system.h"
#include "png/keep_list.h"

// "_" + the file name, in the same folder: C:\pics\a.png → C:\pics\_a.png, a.png → _a.png.
NativePath BackupPathFor(const NativePath& path);

// How a file is rewritten and saved. The window chooses only the backup (its check box); the
// command chooses them all. Every choice that can change the bytes written also goes into the
// result store's recipe (OutputRecipe, recipe.h).
struct SaveChoices {
  bool backup = true;        // keep the untouched file as "_" + its name
  bool write = true;         // false: a dry run, in which nothing on disk changes
  bool keepTimes = false;    // the new file gets the original's access and modification times
  KeepList keep{};           // ancillary chunks kept beyond tRNS and an animation (RewritePng)
  bool onlySmaller = false;  // a result not smaller than the file leaves it as it was
  // -O (the command only, never the window): the image data may change where libpng proves the
  // picture the same and the file smaller (optimize/optimize.h); OptimizeRecipe() names the mode.
  bool optimize = false;
  KnownResults known = {};  // the result store, when the front end has one (the console)
};

// The file as it was read: all its bytes and its identity at that moment.
struct OriginalFile {
  std::span<const std::uint8_t> bytes;
  FileIdentity identity;
};

// Writes `bytes` to a temporary file beside the file `name` of `folder` (every write and the close
// checked; with `keepTimes` it gets the original's access and modification times through the open
// file before it is closed), gives the original its backup name when `backup` is set (an existing
// backup is never replaced; then the rewrite goes on without one), and moves the temporary file
// over the file. Without `write` (a dry run) none of this happens and the save succeeds: this is
// the one place that decides whether anything on disk changes.
// Every step goes through `folder`, the folder the file was read from. Just before the backup and
// again just before the move, the file under `name` must still be `original`. On failure the
// file keeps the content it has under its own name, a backup made here is removed, and no
// temporary file is left behind.
bool SaveSafely(const FolderHandle& folder, const NativePath& name, const OriginalFile& original,
                std::span<const std::uint8_t> bytes, const SaveChoices& choices);
