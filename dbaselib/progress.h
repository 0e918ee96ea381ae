// How far a long command has come, for progresodb; not part of the public
// interface.
#pragma once

#include <chrono>
#include <cstdint>

#include "dbaselib.h"

namespace dbase_internal {

// One per command. Reports go to progresodb at most every interval, the
// first one an interval after the command began, so a quick command never
// calls it; asking costs one comparison while no hook is set. The windows
// draw only when the hook lets them, so the interval is short enough for a
// smooth redraw.
class Progress {
 public:
  static constexpr std::chrono::milliseconds kInterval{25};
  // kInterval; tests set it to 0 to see every report.
  static std::chrono::milliseconds interval;

  Progress();
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // For work deep inside a command that knows nothing of its stages
  // (making room for a sort's arrays): the command's last report again,
  // once an interval has passed, so that the windows stay drawn. Only on
  // the command's own thread; elsewhere, and outside a command, nothing.
  static void keep_drawing();
  // The command is `fraction` (0 to 1) done.
  void at(double fraction) {
    if (progresodb) report(fraction);
  }
  // The stage from `from` to `to` of the command is `done` of `total` done.
  void at(double from, double to, std::uint64_t done, std::uint64_t total) {
    if (progresodb)
      report(from + (to - from) * (total ? double(done) / double(total) : 1));
  }

 private:
  void report(double fraction);
  std::chrono::steady_clock::time_point last_;
  double highest_ = 0;  // a stage gone over twice never shows going back
};

}  // namespace dbase_internal
