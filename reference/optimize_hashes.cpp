// Run on the Linux machine that builds the Windows program: what -O writes on Linux for the
// cross-system table (tests/optimize_fixtures.h), and the pixels Debian's libpng reads from each
// result, as hashes (optimize_hashes.inc) for the Windows tests to compare theirs with.
#include <cstdio>
#include <fstream>
#include <string>

#include "file/options.h"
#include "optimize/optimize.h"
#include "optimize/pixel_proof.h"
#include "reference/value_hash.h"
#include "support/memory_budget.h"
#include "tests/optimize_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HASHES.inc\n", argv[0]);
    return 2;
  }
  FillZopfliOptions();
  std::ofstream out(argv[1]);
  out << "// Made by reference/optimize_hashes with -O's Linux build on the building machine.\n"
      << "#include <cstddef>\n#include <cstdint>\n"
      << "struct LinuxOptimized {\n  const char* name;\n  std::size_t size;\n"
      << "  std::uint64_t hash;\n  std::uint64_t pixels;\n};\n"
      << "constexpr LinuxOptimized kLinuxOptimized[] = {\n";
  for (const optimize_fixtures::Fixture& fixture : optimize_fixtures::Table()) {
    const Log log([](std::string_view) {});
    MemoryReservation memory;
    std::vector<std::uint8_t> result;
    DecodedPicture picture;
    if (!memory.Reserve(fixture.png.size()) ||
        OptimizePng(log, fixture.png, g_options, memory, result, fixture.settings) !=
            RewriteOutcome::Rewritten ||
        !DecodeWithLibpng(result, true, picture)) {
      std::fprintf(stderr, "-O did not rewrite %s\n", fixture.name.c_str());
      return 1;
    }
    ValueHash bytes, pixels;
    bytes.Add(result);
    for (const std::uint16_t sample : picture.rgba) pixels.Add(std::uint64_t{sample});
    out << "    {\"" << fixture.name << "\", " << result.size() << ", " << bytes.Value() << "u, "
        << pixels.Value() << "u},\n";
  }
  out << "};\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
