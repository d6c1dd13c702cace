/*
 * Keeps one console line up to date by starting each redraw with a carriage return. update()
 * redraws it, and finish() replaces it with a closing line only if update() ever drew. Both blank
 * out the previous line's leftovers through shownLength_.
 */
#include "progress.h"

#include <wendle_duration.h>

#include <R.h>
#include <R_ext/Print.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace wendle {

std::string readableDuration(double seconds) {
  char text[64];
  wendle_formatDuration(seconds, text, sizeof text);
  return text;
}

// A total of 0 iterations counts as 1, so that update() never divides by zero.
ProgressBar::ProgressBar(bool enabled, std::uint64_t totalIterations, std::uint64_t totalDraws)
    : enabled_(enabled),
      totalIterations_(totalIterations > 0 ? totalIterations : 1),
      totalDraws_(totalDraws),
      start_(Clock::now()),
      lastDrawn_(start_) {}

double ProgressBar::elapsedSeconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void ProgressBar::update(std::uint64_t iterationsDone, std::uint64_t drawsDone) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now - lastDrawn_ < std::chrono::seconds(1)) return;
  lastDrawn_ = now;
  shown_ = true;

  const double share = static_cast<double>(iterationsDone) / totalIterations_;
  // A quarter done after 30 s leaves 30 * 0.75 / 0.25 = 90 s.
  const double elapsed = elapsedSeconds();
  constexpr int width = 30;
  char bar[width + 1];
  // Truncated, so half done fills 15 cells and the last one fills only at share 1.
  const int filled = static_cast<int>(share * width);
  for (int j = 0; j < width; ++j) bar[j] = j < filled ? '=' : ' ';
  bar[width] = '\0';
  // The time left assumes the remaining iterations run as fast as the past
  // ones; kept draws cost a little more than burn-in, so it errs short.
  const std::string left =
      share > 0.0 ? readableDuration(elapsed * (1.0 - share) / share) : std::string("?");
  char line[256];
  const int length = std::snprintf(
      line, sizeof line, "[%s] %3d%%  %llu/%llu draws, %s elapsed, about %s left", bar,
      static_cast<int>(100.0 * share), static_cast<unsigned long long>(drawsDone),
      static_cast<unsigned long long>(totalDraws_), readableDuration(elapsed).c_str(),
      left.c_str());
  // After a line of 90 characters, one of 86 gets 4 blanks. The max matters: printf takes a
  // negative width as left-justified and would pad by its absolute value.
  Rprintf("\r%s%*s", line, std::max(0, shownLength_ - length), "");
  shownLength_ = length;
  R_FlushConsole();
}

void ProgressBar::finish(std::uint64_t drawsDone, bool interrupted) {
  if (!enabled_ || !shown_) return;
  char line[128];
  const int length = std::snprintf(
      line, sizeof line, "%llu/%llu draws in %s%s", static_cast<unsigned long long>(drawsDone),
      static_cast<unsigned long long>(totalDraws_), readableDuration(elapsedSeconds()).c_str(),
      interrupted ? ", interrupted" : "");
  Rprintf("\r%s%*s\n", line, std::max(0, shownLength_ - length), "");
  R_FlushConsole();
}

}  // namespace wendle
