// A zlib inflate stream that is ended when it goes out of scope.
#pragma once

#include <zlib.h>

class Inflater {
 public:
  // `windowBits` as inflateInit2 takes it: 15 for a zlib stream, -15 for raw deflate data.
  explicit Inflater(int windowBits) { ready_ = inflateInit2(&stream_, windowBits) == Z_OK; }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  // False when zlib could not set the stream up (out of memory).
  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};
