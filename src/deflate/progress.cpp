// The calling thread's deflate-progress receiver.
#include "deflate/progress.h"

#include <utility>

namespace {
thread_local DeflateProgress t_progress;
}  // namespace

ScopedDeflateProgress::ScopedDeflateProgress(DeflateProgress progress)
    : previous_(std::exchange(t_progress, std::move(progress))) {}

ScopedDeflateProgress::~ScopedDeflateProgress() {
  t_progress = std::move(previous_);
}

const DeflateProgress& CurrentDeflateProgress() {
  return t_progress;
}
