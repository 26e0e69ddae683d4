// The list of files one batch recompresses, and the folder walk that fills it.
#pragma once

#include <vector>

#include "platform/file_system.h"

// One file to recompress. Paths have no length limit of their own: a path the platform can't
// open is reported by the rewrite like any other file that can't be opened.
using WorkItem = NativePath;
using WorkList = std::vector<WorkItem>;

// The running batch's list (one batch at a time).
extern WorkList g_workList;

void ClearWorkList();
void AddWorkItem(const NativePath& path);

// True when `text` ends with `suffix`, ASCII letters compared without regard to case and every
// other code unit exactly.
bool EndsWithNoCase(const NativePath::string_type& text, const NativePath::string_type& suffix);

// Appends the PNG files under `folder`: names ending in ".png" (folders so named too), walking
// into subfolders while `depth` stays below 4. A dropped folder is depth 1.
void ScanDirectory(const NativePath& folder, int depth);
