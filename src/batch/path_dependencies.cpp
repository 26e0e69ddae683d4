// Dependencies between the files of one batch, from the names each file touches: its own (after
// links) and its backup name.
#include "batch/path_dependencies.h"

#include <map>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "file/safe_save.h"

namespace {

using Key = NativePath::string_type;

Key KeyOf(const NativePath& path) {
  std::error_code error;
  NativePath full = std::filesystem::weakly_canonical(path, error);
  if (error) {
    full = std::filesystem::absolute(path, error);
    if (error) full = path;
    full = full.lexically_normal();
  }
  Key key = full.native();
  for (auto& unit : key) {
    if (unit >= 'A' && unit <= 'Z') unit = static_cast<Key::value_type>(unit - 'A' + 'a');
  }
  return key;
}

}  // namespace

void FindPathDependencies(const WorkList& list, std::vector<FileDependencies>& dependencies) {
  dependencies.assign(list.size(), FileDependencies{kNoFile, kNoFile, kNoFile});
  std::unordered_map<Key, std::uint32_t> lastUser;  // name → latest file that touches it
  lastUser.reserve(list.size() * 2);
  // (volume, index) → latest file that is that file
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> lastOfFile;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (FileIdentity identity; IdentifyPath(list[i].path, identity)) {
      auto [entry, added] =
          lastOfFile.try_emplace({identity.volume, identity.index}, static_cast<std::uint32_t>(i));
      if (!added) {
        dependencies[i][2] = entry->second;
        entry->second = static_cast<std::uint32_t>(i);
      }
    }
    const NativePath target = ResolveLinks(list[i].path);
    const Key names[2] = {KeyOf(target), KeyOf(BackupPathFor(target))};
    for (int n = 0; n < 2; ++n) {
      auto [entry, added] = lastUser.try_emplace(names[n], static_cast<std::uint32_t>(i));
      // A file whose two names share one key (a name the system can't tell from its backup name)
      // must not wait for itself.
      if (!added && entry->second != i) {
        dependencies[i][n] = entry->second;
        entry->second = static_cast<std::uint32_t>(i);
      }
    }
  }
}
