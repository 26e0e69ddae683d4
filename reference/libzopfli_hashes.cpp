// Run on the Linux machine that builds the Windows program: hashes what Debian's own libzopfli
// gives for the deflate test table and for the entropy of histograms spanning every count the
// cost model can meet, and for the console tests' PNG (libzopfli_hashes.inc), for the Windows
// tests to compare theirs with.
#include <cstdio>
#include <fstream>
#include <string>

#include "reference/log_ranges.h"
#include "reference/value_hash.h"
#include "tests/console_cases.h"
#include "tests/deflate_inputs.h"
#include "tests/zopfli_oracle.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HASHES.inc\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1]);
  out << "// Made by reference/libzopfli_hashes with Debian's libzopfli on the building machine.\n"
      << "#include <cstddef>\n#include <cstdint>\n";

  out << "constexpr std::uint64_t kLibzopfliEntropyHash = "
      << log_ranges::HashOfEntropies(OracleEntropy) << "u;\n";

  out << "struct LibzopfliDeflate {\n  const char* name;\n  std::size_t size;\n"
      << "  std::uint64_t hash;\n};\n"
      << "constexpr LibzopfliDeflate kLibzopfliDeflates[] = {\n";
  for (const deflate_inputs::NamedInput& input : deflate_inputs::OracleTable()) {
    const std::vector<std::uint8_t> deflated =
        OracleDeflate(deflate_inputs::OptionsWithIterations(input.iterations), input.make());
    ValueHash hash;
    hash.Add(deflated);
    out << "    {\"" << input.name << "\", " << deflated.size() << ", " << hash.Value() << "u},\n";
  }
  out << "};\n";

  // The image data of the console tests' PNG, as the command writes it (Zopfli's defaults).
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  const std::vector<std::uint8_t> zlib = OracleZlib(
      options, testpng::RawImageData(console_cases::kFixtureFormat, console_cases::kFixtureSeed));
  ValueHash fixtureHash;
  fixtureHash.Add(zlib);
  out << "constexpr LibzopfliDeflate kLibzopfliFixtureZlib = {\"console fixture\", " << zlib.size()
      << ", " << fixtureHash.Value() << "u};\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
