# Durations written as people read them (8.5s, 1m 05s, 2h 03m) rather than as
# a count of seconds, in the form of the native progress line.

format_duration <- function(seconds) {
  seconds <- ifelse(is.finite(seconds) & seconds > 0, seconds, 0)
  whole <- floor(seconds + 0.5)
  ifelse(seconds < 59.95, sprintf("%.1fs", seconds),
         ifelse(whole < 3600, sprintf("%dm %02ds", whole %/% 60, whole %% 60),
                sprintf("%dh %02dm", whole %/% 3600, whole %% 3600 %/% 60)))
}

# One progress line: the cells done of all, the time so far and an estimate
# of the time left from the pace so far.
format_progress <- function(done, total, elapsed) {
  left <- if (done >= total) "0s" else if (done > 0) format_duration(elapsed * (total - done) / done) else "?"
  sprintf("cells %d/%d, elapsed %s, left %s", as.integer(done), as.integer(total), format_duration(elapsed), left)
}
