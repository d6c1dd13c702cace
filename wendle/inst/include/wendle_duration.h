#ifndef WENDLE_DURATION_H
#define WENDLE_DURATION_H

/*
 * How wendle and the packages built on it write a duration for people: "8.5s"
 * under a minute, "1m 05s" under an hour, "2h 03m" beyond, each rounded to
 * what it shows first (59.96 s is "1m 00s", not "60.0s"). Negative, NaN and
 * infinite durations read as "0.0s". The R functions that write durations
 * follow the same rule.
 */

#include <cmath>
#include <cstddef>
#include <cstdio>

inline void wendle_formatDuration(double seconds, char* text, std::size_t size) {
  if (!(seconds > 0.0) || !std::isfinite(seconds)) seconds = 0.0;
  if (seconds < 59.95) {
    std::snprintf(text, size, "%.1fs", seconds);
    return;
  }
  const long long whole = static_cast<long long>(std::floor(seconds + 0.5));
  if (whole < 3600) {
    std::snprintf(text, size, "%lldm %02llds", whole / 60, whole % 60);
    return;
  }
  const long long minutes = static_cast<long long>(std::floor(seconds / 60.0 + 0.5));
  std::snprintf(text, size, "%lldh %02lldm", minutes / 60, minutes % 60);
}

#endif
