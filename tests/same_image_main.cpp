// same_image REWRITTEN ORIGINAL: exit status 0 when REWRITTEN is a complete PNG as pelagor lays
// it out (every CRC valid) whose image data inflates to exactly that of ORIGINAL; 1 otherwise,
// 2 for bad usage. For the shell tests (the GNU parallel run checks every returned file with it).
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/png_builder.h"

namespace {

bool Read(const char* path, testpng::Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: same_image REWRITTEN ORIGINAL\n", stderr);
    return 2;
  }
  testpng::Bytes rewritten, original;
  if (!Read(argv[1], rewritten) || !Read(argv[2], original)) {
    std::fprintf(stderr, "same_image: cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  if (!testpng::SameImage(rewritten, original)) {
    std::fprintf(stderr, "same_image: %s is not %s's image data in a valid PNG\n", argv[1],
                 argv[2]);
    return 1;
  }
  return 0;
}
