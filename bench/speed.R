# Speed where the user waits, in one run: wendle beside its peers, the
# analysis on 1, 2, 4, 8 threads and every core, and the treatment model's share of an
# analysis. The peers are installed into bench/.lib when missing; the profile
# needs perf (Debian's linux-perf).
#
#   Rscript bench/speed.R [rounds] [peers threads shares]
#
# Every time is the median of `rounds` rounds (3 by default) in fresh
# processes, the contenders alternating within each round, with its spread
# and the machine's load. The sections named after the rounds run alone; all
# three run by default.
library(pelorin)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(if (length(script) == 1L) dirname(script) else "bench")
for (helper in c("rounds.R", "peers.R", "analysis.R", "shares.R")) source(file.path(here, "helpers", helper))
arguments <- commandArgs(TRUE)
rounds <- if (length(arguments) >= 1L) as.integer(arguments[1]) else 3L
sections <- if (length(arguments) >= 2L) arguments[-1] else c("peers", "threads", "shares")

cat(sprintf("%s, %d cores\n\n", format(Sys.time(), "%Y-%m-%d %H:%M %Z"), parallel::detectCores()))
if ("peers" %in% sections) {
  cat("== wendle and its peers ==\n")
  load_peers(here)
  compare_peers(rounds)
}

if ("threads" %in% sections) {
  cores <- parallel::detectCores()
  threads <- unique(c(1L, 2L, 4L, 8L, cores))
  cat(sprintf("\n== the analysis on %s threads ==\n", paste(threads, collapse = ", ")))
  data <- simulate(2000, 10, 1)
  # The default grid's size, 9 x 5, with more rows where that is not twice as
  # many cells as this machine has cores.
  columns <- 5L
  rows <- max(9L, ceiling(2 * cores / columns))
  grid <- list(zetaY = seq(-2, 2, length.out = rows), zetaZ = seq(0, 2, length.out = columns))
  grid_code <- sprintf("grid <- list(zetaY = seq(-2, 2, length.out = %d), zetaZ = seq(0, 2, length.out = %d));",
                       rows, columns)
  cat(sprintf(paste("chains (default layout), n = 2000, p = 10, %d x %d grid, iterations in the defaults'",
                    "proportions: %d + %d + %d x %d a cell for each of 2 chains; medians (lowest-highest)",
                    "of %d rounds in fresh processes, thread counts alternating\n"),
              rows, columns, default_settings$n.burn.init, default_settings$n.burn.cell,
              default_settings$n.sim / 2L, default_settings$n.thin, rounds))
  cat(sprintf("  %-9s %-8s %s\n", "model", "", paste(sprintf("%18s", paste(threads, "thr")),
                                                     collapse = " ")))
  for (name in names(treatment_models)) {
    times <- thread_times(function(count) {
      analysis_code(name, count, grid = "grid", settings = "default_settings", prelude = grid_code)
    }, threads, rounds)
    seconds <- apply(times, 2, stats::median)
    speedup <- seconds[1] / seconds
    cat(sprintf("  %-9s %-8s %s\n", name, "seconds", paste(sprintf("%18s", apply(times, 2, median_spread)),
                                                          collapse = " ")))
    cat(sprintf("  %-9s %-8s %s\n", "", "speedup", paste(sprintf("%18.2f", speedup), collapse = " ")))
    cat(sprintf("  %-9s %-8s %s\n", "", "/threads", paste(sprintf("%18.2f", speedup / threads),
                                                          collapse = " ")))
    cat(sprintf("  %-9s %-8s %s\n", "", "load", paste(sprintf("%.1f", attr(times, "load")), collapse = " ")))
  }
  ceiling <- hardware_ceiling(data, treatment_models$probit, threads)
  cat(sprintf("  %-9s %-8s %s\n", "machine", "ceiling", paste(sprintf("%9.2f", ceiling), collapse = " ")))
  cat(sprintf("  %-9s %-8s %s\n", "", "/threads", paste(sprintf("%9.2f", ceiling / threads),
                                                        collapse = " ")))
  bound <- chain_bound(threads, grid, default_settings)
  cat(sprintf("  %-9s %-8s %s\n", "bound", "speedup", paste(sprintf("%9.2f", bound), collapse = " ")))
  cat(sprintf("  %-9s %-8s %s\n", "", "/threads", paste(sprintf("%9.2f", bound / threads),
                                                        collapse = " ")))
}

if ("shares" %in% sections) {
  cat("\n== shares of an analysis (one thread, inclusive time from a perf call-graph profile) ==\n")
  cat("chains, n = 2000, p = 10, 4 x 4 grid; treatment step = the outcome fit's callback (treatment\n")
  cat("model's refit and probabilities, U's draw); outcome BART = the outcome fit's iterations\n")
  print_treatment_shares(here)
}
