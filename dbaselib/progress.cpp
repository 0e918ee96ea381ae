#include "progress.h"

#include <algorithm>

void (*progresodb)(double fraction) = nullptr;

namespace dbase_internal {

std::chrono::milliseconds Progress::interval{kInterval};

Progress::Progress() : last_(std::chrono::steady_clock::now()) {}

void Progress::report(double fraction) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < interval) return;
  last_ = now;
  highest_ = std::max(highest_, std::clamp(fraction, 0.0, 1.0));
  progresodb(highest_);
}

}  // namespace dbase_internal
