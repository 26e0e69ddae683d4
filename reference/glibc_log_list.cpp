// Pins the logarithm the cost model takes: lists the integers it can take the logarithm of where
// glibc's FMA log differs from the double-double one (glibc_log_exceptions.inc), for every build
// to correct, and hashes glibc's values chunk by chunk for the tests to compare theirs with
// (glibc_log_hashes.inc). Run once, by hand, on a Linux machine whose glibc runs its FMA log; the
// two files are committed in src/deflate/zopfli/ with their SHA-256 in its CMakeLists.txt, so no
// build depends on the machine that builds it.
//
// glibc picks its log by the processor (an FMA version where FMA and AVX2 are there, a generic
// one elsewhere); the two differ at 997 of these integers, so the tool refuses to run where the
// FMA version is not the one in use.
#include <gnu/libc-version.h>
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

// Whether glibc's log in this process is its FMA version, the pinned one.
bool RunsGlibcsFmaLog() {
  if (const char* tunables = std::getenv("GLIBC_TUNABLES"); tunables != nullptr && *tunables) {
    return false;  // may select another version: not to be trusted
  }
  return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s EXCEPTIONS.inc HASHES.inc\n", argv[0]);
    return 2;
  }
  if (!RunsGlibcsFmaLog()) {
    std::fprintf(stderr,
                 "glibc's FMA log is not the one in use here (a processor with FMA and "
                 "AVX2, no GLIBC_TUNABLES): run this on such a machine\n");
    return 1;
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
  const std::string reference = std::string("glibc ") + gnu_get_libc_version() + "'s FMA log";
  const std::string header = "// Made by reference/glibc_log_list from " + reference +
                             ", for the integers 1.." +
                             std::to_string(PELAGOR_LARGEST_LOG_ARGUMENT) + ".\n";
  std::ofstream exceptions(argv[1]);
  exceptions << header << "#include <cstdint>\n";
  WriteList(exceptions, "kGlibcOneUlpAbove", chunks, &ChunkResult::above);
  WriteList(exceptions, "kGlibcOneUlpBelow", chunks, &ChunkResult::below);
  std::ofstream hashes(argv[2]);
  hashes << header << "#include <cstdint>\n"
         << "constexpr const char* kGlibcLogReference = \"" << reference << "\";\n"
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
      "%s differs from the double-double one at %zu of 1..%u "
      "(%zu one unit above, %zu below)\n",
      reference.c_str(), above + below, PELAGOR_LARGEST_LOG_ARGUMENT, above, below);
  return 0;
}
