// libdeflate behind a small RAII class.
#include "optimize/estimate.h"

#include <libdeflate.h>

#include <new>

DeflateEstimator::DeflateEstimator(int level) : compressor_(libdeflate_alloc_compressor(level)) {
  // A null compressor becomes std::bad_alloc, so every constructed estimator holds a compressor.
  if (compressor_ == nullptr) throw std::bad_alloc();
}

DeflateEstimator::~DeflateEstimator() {
  libdeflate_free_compressor(compressor_);
}

std::uint64_t DeflateEstimator::Size(std::span<const std::uint8_t> data) {
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor_, data.size());
  // out_ only grows and is reused by later calls; sizing it to libdeflate's bound lets the stream
  // always fit, so the size returned is never libdeflate's zero for too little room.
  if (out_.size() < bound) out_.resize(bound);
  return libdeflate_deflate_compress(compressor_, data.data(), data.size(), out_.data(),
                                     out_.size());
}

const char* EstimatorVersion() {
  return LIBDEFLATE_VERSION_STRING;
}
