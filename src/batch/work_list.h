// The list of files one batch recompresses, and the folder walk that fills it.
#pragma once

#include <vector>

#include "platform/file_system.h"

// One file to recompress: a path the user named, or one the folder walk found (FileLocation).
// Paths have no length limit of their own: a path the platform can't open is reported by the
// rewrite like any other file that can't be opened.
using WorkItem = FileLocation;
using WorkList = std::vector<WorkItem>;

// The running batch's list (one batch at a time).
extern WorkList g_workList;

// Whether the folder walk follows the symbolic links (Windows: links and junctions) it finds, to
// files and to folders. Off unless the user asks (the console's -L): a user who may write a
// folder in the tree could otherwise point a run by another user at files outside it. Set before
// a batch starts.
extern bool g_walkFollowsLinks;

void ClearWorkList();
void AddWorkItem(const NativePath& path);

// True when `text` ends with `suffix`, ASCII letters compared without regard to case and every
// other code unit exactly.
bool EndsWithNoCase(const NativePath::string_type& text, const NativePath::string_type& suffix);

// Appends the PNG files under `folder`: names ending in ".png" (folders so named too), walking
// into subfolders while `depth` stays below 4. A dropped folder is depth 1. `folder` is taken as
// named; below it, links are skipped unless g_walkFollowsLinks, and each file found is opened
// later without following a link below `folder` (OpenWalkedFolderOf).
void ScanDirectory(const NativePath& folder, int depth);
