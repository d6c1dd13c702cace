#ifndef WENDLE_PROGRESS_H
#define WENDLE_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace wendle {

// A duration as people read it (see wendle_duration.h): "8.5s", "3m 05s", "2h 07m".
std::string readableDuration(double seconds);

// The console progress bar of a run; R's thread only. It stays silent for
// the first second, so that short runs print nothing, and redraws at most
// once a second.
class ProgressBar {
 public:
  ProgressBar(bool enabled, std::uint64_t totalIterations, std::uint64_t totalDraws);

  void update(std::uint64_t iterationsDone, std::uint64_t drawsDone);
  // Ends the bar's line with the run's duration, if the bar was shown.
  void finish(std::uint64_t drawsDone, bool interrupted);
  double elapsedSeconds() const;

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_, shown_ = false;
  int shownLength_ = 0;  // of the bar's last line, so that the final line covers it
  std::uint64_t totalIterations_, totalDraws_;
  Clock::time_point start_, lastDrawn_;
};

}  // namespace wendle

#endif
