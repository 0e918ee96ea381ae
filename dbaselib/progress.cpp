#include "progress.h"

#include <algorithm>

void (*progresodb)(double fraction) = nullptr;

namespace dbase_internal {

std::chrono::milliseconds Progress::interval{kInterval};

namespace {
// The outermost command running on this thread.
thread_local Progress* g_command = nullptr;
}  // namespace

Progress::Progress() : last_(std::chrono::steady_clock::now()) {
  if (!g_command) g_command = this;
}

Progress::~Progress() {
  if (g_command == this) g_command = nullptr;
}

void Progress::keep_drawing() {
  if (progresodb && g_command) g_command->report(g_command->highest_);
}

void Progress::report(double fraction) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < interval) return;
  last_ = now;
  highest_ = std::max(highest_, std::clamp(fraction, 0.0, 1.0));
  progresodb(highest_);
}

}  // namespace dbase_internal
