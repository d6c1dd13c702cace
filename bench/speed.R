# Speed where the user waits, in one run: wendle beside its peers, the
# analysis on 1, 2, 4 and 8 threads, and the treatment model's share of an
# analysis. The peers are installed into bench/.lib when missing; the profile
# needs perf (Debian's linux-perf).
#
#   Rscript bench/speed.R [repeats of the peer comparison]
library(pelorin)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(if (length(script) == 1L) dirname(script) else "bench")
for (helper in c("peers.R", "analysis.R", "shares.R")) source(file.path(here, "helpers", helper))
arguments <- commandArgs(TRUE)
repeats <- if (length(arguments) >= 1L) as.integer(arguments[1]) else 1L

cat(sprintf("%s, %d cores\n\n", format(Sys.time(), "%Y-%m-%d %H:%M %Z"), parallel::detectCores()))
cat("== wendle and its peers ==\n")
load_peers(here)
compare_peers(repeats)

cat("\n== the analysis on 1, 2, 4 and 8 threads ==\n")
threads <- c(1L, 2L, 4L, 8L)
repetitions <- 3
data <- simulate(2000, 10, 1)
cat(sprintf(paste("chains (default layout), n = 2000, p = 10, 4 x 4 grid, 100 + 50 x 2 / 20 + 50 x 2",
                  "iterations, best of %d\n"), repetitions))
cat(sprintf("  %-9s %-8s %s\n", "model", "", paste(sprintf("%9s", paste(threads, "thr")),
                                                   collapse = " ")))
for (name in names(treatment_models)) {
  seconds <- best_times(function(count) analyze_chains(data, treatment_models[[name]], count),
                        threads, repetitions)
  speedup <- seconds[1] / seconds
  cat(sprintf("  %-9s %-8s %s\n", name, "seconds", paste(sprintf("%8.2fs", seconds), collapse = " ")))
  cat(sprintf("  %-9s %-8s %s\n", "", "speedup", paste(sprintf("%9.2f", speedup), collapse = " ")))
  cat(sprintf("  %-9s %-8s %s\n", "", "/threads", paste(sprintf("%9.2f", speedup / threads),
                                                        collapse = " ")))
}
cat(sprintf("  %-9s %-8s %s\n", "bound", "speedup", paste(sprintf("%9.2f", chain_bound(threads)),
                                                      collapse = " ")))

cat("\n== shares of an analysis (one thread, inclusive time from a perf call-graph profile) ==\n")
cat("chains, n = 2000, p = 10, 4 x 4 grid; treatment step = the outcome fit's callback (treatment\n")
cat("model's refit and probabilities, U's draw); outcome BART = the outcome fit without it\n")
print_treatment_shares(here)
