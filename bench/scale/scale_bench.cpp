// Scale and memory benchmark (not a test): the work list over a tree of 100,000 tiny PNGs at
// four sizes, to show it grows linearly; a batch of 2,000 small real PNGs end to end; and the
// peak memory of one file for the hostile images. Each measurement runs in a child process of its
// own, so that one's memory does not show in another's peak.
//   scale_bench worklist FOLDER   build the tree in FOLDER (once) and time the work list
//   scale_bench batch FOLDER      build 2,000 PNGs in FOLDER and run one batch over them
//   scale_bench hostile FOLDER    peak memory while one hostile file is handled
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_run.h"
#include "batch/work_list.h"
#include "deflate/zlib_stream.h"
#include "file/options.h"
#include "file/recompress_file.h"
#include "png/image_room.h"
#include "report/messages.h"
#include "tests/png_builder.h"

namespace fs = std::filesystem;
using testpng::Bytes;
using Clock = std::chrono::steady_clock;

// --- A front end that only counts ----------------------------------------------------------------

struct DropListHandle {
  std::vector<NativePath> paths;
};

namespace {
std::atomic<std::uint64_t> g_lines{0};
std::atomic<std::uint64_t> g_results{0};
std::atomic<std::uint64_t> g_failures{0};
std::uint32_t g_total = 0;
}  // namespace

std::uint32_t DroppedPathCount(DropList drop) {
  return static_cast<std::uint32_t>(drop->paths.size());
}
NativePath DroppedPath(DropList drop, std::uint32_t index) {
  return drop->paths[index];
}
void ReleaseDropList(DropList) {}
void ShowLogLine(std::string_view) {
  ++g_lines;
}
void ClearLogList() {}
void SetProgressRange(std::uint32_t count) {
  g_total = count;
}
void SetProgressPosition(std::uint32_t) {}
void ShowFileProgress(std::uint32_t, std::uint32_t, std::uint32_t) {}
void ShowFileOutcome(std::uint32_t, const FileOutcome& outcome) {
  ++(outcome.rewritten ? g_results : g_failures);
}
bool ReadBackupChoice() {
  return true;
}
void ShowBusyNotice() {}

namespace {

// --- Measuring
// ------------------------------------------------------------------------------------

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
  }
  return -1;
}

// Forgets the peak so far (Linux 4.0 and later), so that VmHWM shows the peak from here on.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Measure {
  double seconds;
  long rssBeforeKiB;
  long peakKiB;
};

// Runs `work` in a child process after `setup`, and reports its time and its peak resident memory.
template <typename Work>
bool InChild(const char* label, const std::function<void()>& setup, Work work,
             const std::function<void(const Measure&)>& report) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    setup();
    ResetPeak();
    Measure m{};
    m.rssBeforeKiB = StatusKiB("VmRSS:");
    const auto start = Clock::now();
    work();
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peakKiB = StatusKiB("VmHWM:");
    report(m);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("%s: the child failed (status %d)\n", label, status);
    return false;
  }
  return true;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// --- The work list
// -----------------------------------------------------------------------------------

constexpr int kTops = 8;            // dropped folders (depth 1)
constexpr int kMiddles = 25;        // per top (depth 2)
constexpr int kLeaves = 5;          // per middle (depth 3)
constexpr int kFilesPerLeaf = 100;  // 8 × 25 × 5 × 100 = 100,000 files
constexpr int kFilesPerTop = kMiddles * kLeaves * kFilesPerLeaf;

fs::path Top(const fs::path& root, int top) {
  return root / ("top" + std::to_string(top));
}

void BuildTree(const fs::path& root) {
  const fs::path done = root / "complete";
  if (fs::exists(done)) return;
  std::printf("Building %d tiny PNGs under %s ...\n", kTops * kFilesPerTop, root.c_str());
  std::fflush(stdout);
  const Bytes png = testpng::SimplePng({1, 1, 8, 0, 0});
  const auto start = Clock::now();
  for (int t = 0; t < kTops; ++t) {
    for (int m = 0; m < kMiddles; ++m) {
      for (int l = 0; l < kLeaves; ++l) {
        // Appended rather than "m" + ...: GCC 12 misreads the latter as overlapping at -O3.
        std::string middle = "m", leafName = "leaf";
        middle += std::to_string(m);
        leafName += std::to_string(l);
        const fs::path leaf = Top(root, t) / middle / leafName;
        fs::create_directories(leaf);
        for (int f = 0; f < kFilesPerLeaf; ++f) {
          WriteFile(leaf / ("image-" + std::to_string(f) + ".png"), png);
        }
      }
    }
  }
  WriteFile(done, {});
  std::printf("  built in %.1f s\n", std::chrono::duration<double>(Clock::now() - start).count());
}

int WorkListBench(const fs::path& root) {
  BuildTree(root);
  // A first walk warms the file system's caches, so that every size is measured alike; in a child
  // of its own, so that this process's heap stays small for the children that measure.
  InChild(
      "warm-up", [] {},
      [&] {
        for (int t = 0; t < kTops; ++t) ScanDirectory(Top(root, t), 1);
      },
      [](const Measure&) {});
  std::printf("\nWork list (ScanDirectory over 1, 2, 4, 8 dropped folders of %d files each):\n",
              kFilesPerTop);
  std::printf("%10s %12s %14s %16s %16s\n", "files", "time (ms)", "per file (us)", "peak RSS (MiB)",
              "growth (B/file)");
  for (int tops : {1, 2, 4, 8}) {
    bool ok = InChild(
        "worklist", [] {},
        [&] {
          for (int t = 0; t < tops; ++t) ScanDirectory(Top(root, t), 1);
        },
        [&](const Measure& m) {
          const std::size_t files = g_workList.size();
          std::printf("%10zu %12.1f %14.3f %16.1f %16.0f\n", files, m.seconds * 1e3,
                      m.seconds * 1e6 / static_cast<double>(files), m.peakKiB / 1024.0,
                      (m.peakKiB - m.rssBeforeKiB) * 1024.0 / static_cast<double>(files));
          if (files != static_cast<std::size_t>(tops) * kFilesPerTop) std::_Exit(1);
        });
    if (!ok) return 1;
  }
  return 0;
}

// --- A batch end to end
// ------------------------------------------------------------------------------

int BatchBench(const fs::path& root) {
  constexpr int kFiles = 2000;
  fs::remove_all(root);
  const std::vector<testpng::ImageFormat> formats = {{16, 16, 8, 2, 0},
                                                     {24, 12, 8, 6, 0},
                                                     {20, 20, 4, 3, 0},
                                                     {32, 8, 16, 0, 1},
                                                     {12, 12, 8, 4, 0}};
  std::uint64_t bytesBefore = 0;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path folder =
        root / ("set" + std::to_string(i / 100)) / ("part" + std::to_string(i % 4));
    fs::create_directories(folder);
    const Bytes png =
        testpng::SimplePng(formats[i % formats.size()], static_cast<std::uint32_t>(i));
    bytesBefore += png.size();
    WriteFile(folder / ("file-" + std::to_string(i) + ".png"), png);
  }
  std::printf("\nBatch of %d small PNGs (%.1f KiB in all), backups on, %u hardware threads:\n",
              kFiles, bytesBefore / 1024.0, std::thread::hardware_concurrency());
  return InChild(
             "batch", [] { FillZopfliOptions(); },
             [&] {
               DropListHandle drop{{root}};
               BatchThread(&drop);
             },
             [&](const Measure& m) {
               std::uint64_t bytesAfter = 0;
               std::uint64_t backups = 0;
               for (const auto& entry : fs::recursive_directory_iterator(root)) {
                 if (!entry.is_regular_file()) continue;
                 if (entry.path().filename().string()[0] == '_') {
                   ++backups;
                 } else {
                   bytesAfter += entry.file_size();
                 }
               }
               std::printf("  files listed %u, rewritten %llu, failed %llu, backups %llu\n",
                           g_total, static_cast<unsigned long long>(g_results.load()),
                           static_cast<unsigned long long>(g_failures.load()),
                           static_cast<unsigned long long>(backups));
               std::printf("  %.1f s in all, %.1f ms per file, peak RSS %.1f MiB\n", m.seconds,
                           m.seconds * 1e3 / kFiles, m.peakKiB / 1024.0);
               std::printf("  %.1f KiB -> %.1f KiB\n", bytesBefore / 1024.0, bytesAfter / 1024.0);
               if (g_results != static_cast<std::uint64_t>(kFiles)) std::_Exit(1);
             })
             ? 0
             : 1;
}

// --- Hostile images
// ------------------------------------------------------------------------------------

int HostileBench(const fs::path& root) {
  fs::remove_all(root);
  fs::create_directories(root);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"small valid PNG (reference)",
       [](const fs::path& p) {
         WriteFile(p, testpng::SimplePng({16, 16, 8, 2, 0}));
       }},
      {"65535x65535 IHDR, 4 bytes of IDAT",
       [](const fs::path& p) {
         WriteFile(p, testpng::PngWithIdat({65535, 65535, 8, 6, 0}, {0x78, 0x9C, 0x63, 0}));
       }},
      {"bomb: 1 GiB of zeros behind a 64x64 IHDR",
       [](const fs::path& p) {
         WriteFile(p, testpng::PngWithIdat({64, 64, 8, 2, 0}, testpng::ZeroBomb(1ull << 30)));
       }},
      {"bomb: 4 GiB of zeros behind a 1000x1000 IHDR",
       [](const fs::path& p) {
         WriteFile(p, testpng::PngWithIdat({1000, 1000, 8, 6, 0}, testpng::ZeroBomb(4ull << 30)));
       }},
      {"sparse file of 5 GiB",
       [](const fs::path& p) {
         WriteFile(p, testpng::SimplePng({16, 16, 8, 2, 0}));
         fs::resize_file(p, 5ull << 30);
       }},
      {"0-byte file", [](const fs::path& p) { WriteFile(p, {}); }},
  };
  std::printf(
      "\nOne hostile file through RecompressFile (peak RSS of the process while handling it):\n");
  std::printf("  %-46s %12s %12s %10s  %s\n", "input", "file (KiB)", "peak (MiB)", "time (s)",
              "outcome");
  for (const Case& c : cases) {
    const fs::path path = root / "hostile.png";
    std::string outcome;
    InChild(
        c.name,
        [&] {
          FillZopfliOptions();
          c.make(path);
        },
        [&] {
          RecompressFile(
              [&](std::string_view line) {
                if (!line.empty() && outcome.empty() && line != path.string() &&
                    line != messages::kAboutToRecompress)
                  outcome = line;
              },
              path, SaveChoices{.backup = false});
        },
        [&](const Measure& m) {
          std::printf("  %-46s %12.1f %12.1f %10.2f  %s\n", c.name, fs::file_size(path) / 1024.0,
                      m.peakKiB / 1024.0, m.seconds,
                      outcome.substr(0, outcome.find("    ")).c_str());
        });
    fs::remove(path);
  }
  // Within the room a huge header gives, a bomb is data like any other: the memory is what it
  // inflates to. Shown for the inflate step alone (Zopfli over it would take hours).
  // RGBA, 8 bits: 65535 rows of 1 + 4 × 65535 bytes.
  const ImageHeader huge{.width = 65535,
                         .height = 65535,
                         .bitDepth = 8,
                         .colourType = 6,
                         .interlace = 0,
                         .complete = true};
  std::printf("\nInflate step alone, 65535x65535 RGBA IHDR (room: %llu bytes):\n",
              static_cast<unsigned long long>(RawBufferCapacity(huge)));
  for (std::uint64_t mib : {64, 256, 1024}) {
    Bytes stream;
    InChild(
        "inflate", [&] { stream = testpng::ZeroBomb(mib << 20); },
        [&] {
          std::vector<std::uint8_t> raw;
          InflateZlib(stream, RawBufferCapacity(huge), raw);
        },
        [&](const Measure& m) {
          std::printf("  stream of %7.1f KiB inflating to %5llu MiB: peak %8.1f MiB, %.2f s\n",
                      stream.size() / 1024.0, static_cast<unsigned long long>(mib),
                      m.peakKiB / 1024.0, m.seconds);
        });
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: scale_bench worklist|batch|hostile FOLDER\n");
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path folder = fs::absolute(argv[2]);
  if (mode == "worklist") return WorkListBench(folder);
  if (mode == "batch") return BatchBench(folder);
  if (mode == "hostile") return HostileBench(folder);
  std::fprintf(stderr, "scale_bench: unknown mode %s\n", argv[1]);
  return 2;
}
