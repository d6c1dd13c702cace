# The sensitivity analysis on 1, 2 and 4 threads: one analysis (n = 2000,
# p = 10, a 4 x 4 grid) per treatment model, each thread count in the same run.
# Prints the times and the speedups over one thread, then the peak memory of an
# analysis with n = 100000 on 4 threads, measured in a fresh R process.
#
# Each time is the median of three rounds in fresh processes, the thread
# counts alternating within a round, so that a busy machine's noise does not
# pass for a speedup or its lack. The bound printed beside the speedups comes from the iteration counts
# alone: every thread's first cell has the long burn-in, so t threads cannot
# beat (cells x cell iterations) / (per-thread iterations).
library(pelorin)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
for (helper in c("rounds.R", "analysis.R"))
  source(file.path(if (length(script) == 1L) dirname(script) else "bench", "helpers", helper))

data <- simulate(2000, 10, 1)
cores <- parallel::detectCores()
repetitions <- 3
cat(sprintf(paste("sensitivity analysis, n = 2000, p = 10, 4 x 4 grid, 100 + 100 / 20 + 100",
                  "iterations, %d cores, medians of %d rounds\n"), cores, repetitions))
cat(sprintf("  %-9s %10s %10s %10s %12s %12s\n", "model", "1 thread", "2 threads", "4 threads",
            "speedup x2", "speedup x4"))
threads <- c(1L, 2L, 4L)
for (name in names(treatment_models)) {
  times <- thread_times(function(count) analysis_code(name, count, chains = FALSE), threads,
                        repetitions)
  seconds <- apply(times, 2, stats::median)
  cat(sprintf("  %-9s %9.2fs %9.2fs %9.2fs %12.2f %12.2f\n", name, seconds[1], seconds[2],
              seconds[3], seconds[1] / seconds[2], seconds[1] / seconds[3]))
}
# 16 cells of 100 + 100 / 20 + 100 iterations: 200 + 15 x 120 on one thread;
# 200 + 7 x 120 on each of two and 200 + 3 x 120 on each of four.
iterations <- c(200 + 15 * 120, 200 + 7 * 120, 200 + 3 * 120)
cat(sprintf("  %-9s %32s %12.2f %12.2f\n", "bound", "(from the iteration counts)",
            iterations[1] / iterations[2], iterations[1] / iterations[3]))

# The default path: chains, scheduled longest first; the bound is what the
# chains' iteration counts allow.
chain_threads <- c(1L, 2L, 4L, 8L)
cat(sprintf("\nchains (default layout), n = 2000, p = 10, 4 x 4 grid, 100 + 50 x 2 / 20 + 50 x 2 iterations, medians of %d rounds\n",
            repetitions))
cat(sprintf("  %-9s %s\n", "model", paste(sprintf("%9s", paste(chain_threads, "thr")), collapse = " ")))
for (name in names(treatment_models)) {
  times <- thread_times(function(count) analysis_code(name, count), chain_threads, repetitions)
  seconds <- apply(times, 2, stats::median)
  cat(sprintf("  %-9s %s\n", name, paste(sprintf("%8.2fs", seconds), collapse = " ")))
  cat(sprintf("  %-9s %s\n", "speedup", paste(sprintf("%9.2f", seconds[1] / seconds), collapse = " ")))
}
cat(sprintf("  %-9s %s\n", "bound", paste(sprintf("%9.2f", chain_bound(chain_threads)), collapse = " ")))

# Peak resident memory of a fresh process before and after one large analysis.
child <- sprintf('
  library(pelorin)
  peak_mb <- function() {
    status <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
  }
  set.seed(2)
  n <- 100000; p <- 10
  x <- matrix(rnorm(n * p), n, p)
  z <- as.double(rbinom(n, 1, pnorm(0.4 * x[, 1])))
  y <- x[, 1] + z + rnorm(n)
  x_test <- cbind(x, 1 - z)
  model <- structure(list(maxIter = 30L), class = "probitEMTreatmentModel")
  before <- peak_mb()
  control <- list(n.sim = 5L, n.burn.init = 5L, n.burn.cell = 2L, n.thin = 1L, n.thread = 4L)
  seconds <- system.time(.Call(pelorin:::pelorin_fitSensitivityAnalysis, y, z, x, x_test,
                               c(0, 0.5, 1, 1.5), c(0, 0.5, 1, 1.5), 0.5, "ATE", model, control,
                               FALSE))[["elapsed"]]
  cat(sprintf("%%.1f %%.1f %%.2f\\n", before, peak_mb(), seconds))
')
figures <- as.numeric(strsplit(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(child)),
                                       stdout = TRUE), " ")[[1]])
cat(sprintf("n = 100000, p = 10, 4 x 4 grid on 4 threads (probit EM), %.2f s:\n", figures[3]))
cat(sprintf("  peak memory %.1f MB; %.1f MB before the analysis (the data), %.1f MB added by it\n",
            figures[2], figures[1], figures[2] - figures[1]))
