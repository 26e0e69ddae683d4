// Cutting a path list into paths.
#include "shell/console/path_list.h"

#include "shell/console/console_system.h"

void AppendListedPaths(std::string_view list, char separator, std::vector<NativePath>& paths,
                       std::vector<std::string>& refused) {
  while (!list.empty()) {
    const std::size_t end = list.find(separator);
    std::string_view entry = list.substr(0, end);
    // A list written with CRLF line ends (Windows): the CR ends the line, it is not the name's.
    if (separator == '\n' && end != std::string_view::npos && entry.ends_with('\r')) {
      entry.remove_suffix(1);
    }
    if (entry.find('\0') != std::string_view::npos) {
      refused.emplace_back(entry);
    } else if (!entry.empty()) {
      paths.push_back(PathFromText(entry));
    }
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
}
