// The report channel. Every outcome of the system is a line handed to a Log, in order; the front
// end decides where lines go (the window's list box, standard output, a test's capture).
#pragma once

#include <functional>
#include <string_view>

// Receives one UTF-8 line (possibly empty) at a time.
using Log = std::function<void(std::string_view line)>;

// Appends `text` as the new last line of `log`.
inline void LogLine(const Log& log, std::string_view text) {
  log(text);
}
