// The thread's choice between pieces side by side and one after another.
#include "support/side_by_side.h"

namespace {
thread_local bool t_oneAfterAnother = false;
}  // namespace

OneAfterAnother::OneAfterAnother() : previous_(t_oneAfterAnother) {
  t_oneAfterAnother = true;
}
OneAfterAnother::~OneAfterAnother() {
  t_oneAfterAnother = previous_;
}

unsigned SideBySidePlaces() {
  return t_oneAfterAnother ? 1 : WorkerCount();
}
