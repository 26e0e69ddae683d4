// Work list storage, the ".png" suffix test and the three-level folder walk.
#include "batch/work_list.h"

WorkList g_workList;
bool g_walkFollowsLinks = false;

void ClearWorkList() {
  WorkList().swap(g_workList);
}

void AddWorkItem(const NativePath& path) {
  g_workList.push_back(path);
}

bool EndsWithNoCase(const NativePath::string_type& text, const NativePath::string_type& suffix) {
  if (suffix.size() > text.size()) return false;
  auto lower = [](auto unit) { return unit >= 'A' && unit <= 'Z' ? unit - 'A' + 'a' : unit; };
  const std::size_t start = text.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower(text[start + i]) != lower(suffix[i])) return false;
  }
  return true;
}

namespace {

// ScanDirectory below the named folder, whose text is the first `root` units of every path.
void Walk(const NativePath& folder, int depth, std::size_t root) {
  if (depth >= 4) return;
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, entries)) return;
  static const NativePath kSuffix = ".png";
  for (const FolderEntry& entry : entries) {
    if (entry.isLink && !g_walkFollowsLinks) continue;  // the walk stays in the tree
    // The folder is used as given, joined to the name with one separator.
    NativePath joined = folder.native() + NativePath::preferred_separator + entry.name.native();
    if (EndsWithNoCase(entry.name.native(), kSuffix.native())) {
      // Before the folder test: a folder named x.png is listed too.
      g_workList.emplace_back(std::move(joined),
                              g_walkFollowsLinks ? FileLocation::kNamedWhole : root);
    } else if (entry.isFolder) {
      Walk(joined, depth + 1, root);
    }
  }
}

}  // namespace

void ScanDirectory(const NativePath& folder, int depth) {
  Walk(folder, depth, folder.native().size());
}
