// libpng's full reading interface with the transforms that make every PNG RGBA at 16 bits. libpng
// reports errors by longjmp: the function that calls setjmp keeps its C++ objects outside, in
// the caller's frame, so that nothing it changes is left undefined by the jump.
#include "optimize/pixel_proof.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "support/saturating.h"

namespace {

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (reader->size - reader->at < length) png_error(png, "read past the end");
  std::memcpy(out, reader->data + reader->at, length);
  reader->at += length;
}

[[noreturn]] void OnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// What the decode needs across the jump, owned by the caller.
struct DecodeState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  MemoryReader reader{};
  DecodedPicture* picture = nullptr;
  std::vector<png_bytep> rows;
  bool outOfMemory = false;
};

// Reads the whole picture; false on any libpng error. Only `state` changes.
bool ReadPicture(DecodeState* state, bool checkCrcs) {
  png_structp png = state->png;
  png_infop info = state->info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &state->reader, ReadFromMemory);
  if (!checkCrcs) png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_expand_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);  // only where no alpha came from above
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{width} * 8) return false;
  DecodedPicture& picture = *state->picture;
  picture.width = width;
  picture.height = height;
  try {
    picture.rgba.resize(std::size_t{width} * height * 4);
    state->rows.resize(height);
  } catch (const std::bad_alloc&) {
    state->outOfMemory = true;
    return false;
  }
  for (png_uint_32 y = 0; y < height; ++y) {
    state->rows[y] = reinterpret_cast<png_bytep>(picture.rgba.data() + std::size_t{y} * width * 4);
  }
  png_read_image(png, state->rows.data());
  return true;
}

}  // namespace

bool DecodeWithLibpng(std::span<const std::uint8_t> file, bool checkCrcs, DecodedPicture& picture) {
  DecodeState state;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (state.png == nullptr) throw std::bad_alloc();
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) {
    png_destroy_read_struct(&state.png, nullptr, nullptr);
    throw std::bad_alloc();
  }
  state.reader = MemoryReader{file.data(), file.size(), 0};
  state.picture = &picture;
  const bool read = ReadPicture(&state, checkCrcs);
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  if (state.outOfMemory) throw std::bad_alloc();
  if (!read) return false;
  // The samples as 16-bit values: libpng writes them most significant byte first.
  for (std::uint16_t& sample : picture.rgba) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&sample);
    sample = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
  }
  return true;
}

std::uint64_t DecodeMemory(std::uint64_t width, std::uint64_t height) {
  const std::uint64_t picture = SaturatingProduct(SaturatingProduct(width, height), 8);
  const std::uint64_t rows = SaturatingProduct(height, sizeof(png_bytep));
  // libpng's state, its zlib stream and a few rows of its own (the row and the row above, at
  // most 8 bytes a pixel, and the interlace's).
  const std::uint64_t own = SaturatingSum(1 << 20, SaturatingProduct(width, 8 * 4));
  return SaturatingSum(SaturatingSum(picture, rows), own);
}
