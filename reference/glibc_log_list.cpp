// Run on the Linux machine that builds the Windows program: lists the integers the cost model
// can take the logarithm of where glibc's log differs from the double-double one, for the Windows
// build to correct (glibc_log_exceptions.inc), and hashes glibc's values chunk by chunk for the
// Windows test to compare its own with (glibc_log_hashes.inc).
//
// glibc picks its log by the processor (an FMA version where FMA and AVX2 are there, a generic
// one elsewhere); the two differ on a few of these integers, so the lists follow the machine that
// builds, and say which version they come from.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "deflate/zopfli/double_double_log.h"
#include "reference/log_ranges.h"
#include "reference/value_hash.h"

namespace {

struct ChunkResult {
  std::uint64_t hash = 0;
  std::vector<std::uint32_t> above;  // glibc one unit in the last place above ours
  std::vector<std::uint32_t> below;
  std::vector<std::uint32_t> farther;  // more than one unit apart: the list can't say it
};

ChunkResult Examine(std::uint32_t chunk) {
  ChunkResult result;
  ValueHash hash;
  for (std::uint32_t n = log_ranges::ChunkFirst(chunk); n <= log_ranges::ChunkLast(chunk); ++n) {
    const double glibc = std::log(static_cast<double>(n));
    const double ours = double_double::Log(static_cast<double>(n));
    hash.Add(glibc);
    if (glibc == ours) continue;
    if (glibc == std::nextafter(ours, INFINITY)) {
      result.above.push_back(n);
    } else if (glibc == std::nextafter(ours, -INFINITY)) {
      result.below.push_back(n);
    } else {
      result.farther.push_back(n);
    }
  }
  result.hash = hash.Value();
  return result;
}

void WriteList(std::ofstream& out, const char* name, const std::vector<ChunkResult>& chunks,
               std::vector<std::uint32_t> ChunkResult::*list) {
  out << "// 0 first: never asked, it keeps the array from being empty.\n";
  out << "constexpr std::uint32_t " << name << "[] = {0,";
  std::size_t written = 0;
  for (const ChunkResult& chunk : chunks) {
    for (std::uint32_t n : chunk.*list) out << (written++ % 8 == 0 ? "\n    " : " ") << n << ',';
  }
  out << "\n};\n";
}

const char* GlibcVersionOfLog() {
  if (const char* tunables = std::getenv("GLIBC_TUNABLES"); tunables != nullptr && *tunables) {
    return "as GLIBC_TUNABLES selects";
  }
  return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2") ? "FMA" : "generic";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s EXCEPTIONS.inc HASHES.inc\n", argv[0]);
    return 2;
  }
  std::vector<ChunkResult> chunks(log_ranges::kChunkCount);
  std::atomic<std::uint32_t> next = 0;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    threads.emplace_back([&] {
      for (std::uint32_t chunk; (chunk = next++) < log_ranges::kChunkCount;) {
        chunks[chunk] = Examine(chunk);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::size_t above = 0, below = 0;
  for (const ChunkResult& chunk : chunks) {
    for (std::uint32_t n : chunk.farther) {
      std::fprintf(stderr, "glibc's log(%u) is more than one unit away from ours\n", n);
      return 1;
    }
    above += chunk.above.size();
    below += chunk.below.size();
  }
  const std::string header = std::string(
                                 "// Made by reference/glibc_log_list on the building "
                                 "machine, from glibc's ") +
                             GlibcVersionOfLog() + " log, for the integers 1.." +
                             std::to_string(PELAGOR_LARGEST_LOG_ARGUMENT) + ".\n";
  std::ofstream exceptions(argv[1]);
  exceptions << header << "#include <cstdint>\n";
  WriteList(exceptions, "kGlibcOneUlpAbove", chunks, &ChunkResult::above);
  WriteList(exceptions, "kGlibcOneUlpBelow", chunks, &ChunkResult::below);
  std::ofstream hashes(argv[2]);
  hashes << header << "#include <cstdint>\n"
         << "constexpr const char* kGlibcLogVersion = \"" << GlibcVersionOfLog() << "\";\n"
         << "constexpr std::uint64_t kGlibcLogChunkHashes[] = {";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    hashes << (i % 4 == 0 ? "\n    " : " ") << chunks[i].hash << "u,";
  }
  hashes << "\n};\n";
  exceptions.close();
  hashes.close();
  if (!exceptions || !hashes) {
    std::fprintf(stderr, "could not write %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  std::printf(
      "glibc's %s log differs from the double-double one at %zu of 1..%u "
      "(%zu one unit above, %zu below)\n",
      GlibcVersionOfLog(), above + below, PELAGOR_LARGEST_LOG_ARGUMENT, above, below);
  return 0;
}
