# Durations written as people read them (8.5s, 1m 05s, 2h 03m) rather than as
# a count of seconds, as the native progress line writes them.

format_duration <- function(seconds) {
  seconds <- ifelse(is.finite(seconds) & seconds > 0, seconds, 0)
  whole <- floor(seconds + 0.5)
  ifelse(seconds < 59.95, sprintf("%.1fs", seconds),
         ifelse(whole < 3600, sprintf("%dm %02ds", whole %/% 60, whole %% 60),
                sprintf("%dh %02dm", whole %/% 3600, whole %% 3600 %/% 60)))
}
