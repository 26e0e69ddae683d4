// Progress within one file's recompression, for front ends that show it. The deflate reports the
// steps it splits a file's image data into as they finish, from whichever thread finished them.
#pragma once

#include <cstdint>
#include <functional>

// Called with the steps done so far and the steps in all; may be called from any thread.
using DeflateProgress = std::function<void(std::uint32_t done, std::uint32_t total)>;

// While alive, deflates started on the constructing thread report to `progress`.
class ScopedDeflateProgress {
 public:
  explicit ScopedDeflateProgress(DeflateProgress progress);
  ScopedDeflateProgress(const ScopedDeflateProgress&) = delete;
  ScopedDeflateProgress& operator=(const ScopedDeflateProgress&) = delete;
  ~ScopedDeflateProgress();

 private:
  DeflateProgress previous_;
};

// The calling thread's progress receiver; empty when nobody listens.
const DeflateProgress& CurrentDeflateProgress();
