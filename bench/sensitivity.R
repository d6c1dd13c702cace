# The sensitivity analysis on 1, 2 and 4 threads: one analysis (n = 2000,
# p = 10, a 4 x 4 grid) per treatment model, each thread count in the same run.
# Prints the times and the speedups over one thread, then the peak memory of an
# analysis with n = 100000 on 4 threads, measured in a fresh R process.
#
# Each time is the best of a few repetitions, taken in turns over the thread
# counts, so that a busy machine's noise does not pass for a speedup or its
# lack. The bound printed beside the speedups comes from the iteration counts
# alone: every thread's first cell has the long burn-in, so t threads cannot
# beat (cells x cell iterations) / (per-thread iterations).
library(pelorin)

simulate <- function(n, p, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  z <- as.double(rbinom(n, 1, pnorm(0.4 * x[, 1] - 0.3 * x[, 2])))
  y <- x[, 1] + sin(x[, 2]) + 0.5 * x[, 3]^2 + z + rnorm(n)
  list(y = y, z = z, x = x, x_test = cbind(x, 1 - z))
}

models <- list(
  probitEM = structure(list(maxIter = 30L), class = "probitEMTreatmentModel"),
  probit = structure(list(family = "normal", scale = rep(2.5, 11)), class = "probitTreatmentModel"),
  bart = structure(list(k = 2, ntree = 50L, keepevery = 1L), class = "bartTreatmentModel"))

# The same seed for every analysis, so that the repetitions of one thread count do the same work.
analyze <- function(data, model, threads, n.sim = 100L, n.burn.init = 100L, n.burn.cell = 20L) {
  set.seed(3)
  control <- list(n.sim = n.sim, n.burn.init = n.burn.init, n.burn.cell = n.burn.cell,
                  n.thin = 1L, n.thread = threads)
  .Call(pelorin:::pelorin_fitSensitivityAnalysis, data$y, data$z, data$x, data$x_test,
        c(0, 0.5, 1, 1.5), c(0, 0.5, 1, 1.5), 0.5, "ATE", model, control, FALSE)
}

data <- simulate(2000, 10, 1)
cores <- parallel::detectCores()
repetitions <- 3
cat(sprintf(paste("sensitivity analysis, n = 2000, p = 10, 4 x 4 grid, 100 + 100 / 20 + 100",
                  "iterations, %d cores, best of %d\n"), cores, repetitions))
cat(sprintf("  %-9s %10s %10s %10s %12s %12s\n", "model", "1 thread", "2 threads", "4 threads",
            "speedup x2", "speedup x4"))
threads <- c(1L, 2L, 4L)
for (name in names(models)) {
  times <- replicate(repetitions, vapply(threads, function(count) {
    system.time(analyze(data, models[[name]], count))[["elapsed"]]
  }, numeric(1)))
  seconds <- apply(times, 1, min)
  cat(sprintf("  %-9s %9.2fs %9.2fs %9.2fs %12.2f %12.2f\n", name, seconds[1], seconds[2],
              seconds[3], seconds[1] / seconds[2], seconds[1] / seconds[3]))
}
# 16 cells of 100 + 100 / 20 + 100 iterations: 200 + 15 x 120 on one thread;
# 200 + 7 x 120 on each of two and 200 + 3 x 120 on each of four.
iterations <- c(200 + 15 * 120, 200 + 7 * 120, 200 + 3 * 120)
cat(sprintf("  %-9s %32s %12.2f %12.2f\n", "bound", "(from the iteration counts)",
            iterations[1] / iterations[2], iterations[1] / iterations[3]))

# The default path: chains with a layout fixed by the grid (2 chains on each of
# 12 stretches of the 16 cells), scheduled longest first. The bound is the
# speedup the chains' iteration counts allow when each next chain goes to the
# thread that comes free first.
ns <- asNamespace("pelorin")
analyze_chains <- function(data, model, threads, n.sim = 100L, n.burn.init = 100L, n.burn.cell = 20L) {
  set.seed(3)
  cells <- data.frame(zetaY = rep(c(0, 0.5, 1, 1.5), 4), zetaZ = rep(c(0, 0.5, 1, 1.5), each = 4))
  arguments <- list(y = data$y, z = data$z, x = data$x, x_test = data$x_test, confounderProbability = 0.5,
                    estimand = "ATE", treatmentModel = model)
  control <- list(n.burn.init = n.burn.init, n.burn.cell = n.burn.cell, n.thin = 1L, n.thread = threads)
  ns$run_chains(arguments, cells, ns$cell_path(c(0, 0.5, 1, 1.5), c(0, 0.5, 1, 1.5)), 2L, n.sim,
                ns$chain_control(control, FALSE, FALSE))
}
chain_threads <- c(1L, 2L, 4L, 8L)
cat(sprintf("\nchains (default layout), n = 2000, p = 10, 4 x 4 grid, 100 + 50 x 2 / 20 + 50 x 2 iterations, best of %d\n",
            repetitions))
cat(sprintf("  %-9s %s\n", "model", paste(sprintf("%9s", paste(chain_threads, "thr")), collapse = " ")))
for (name in names(models)) {
  times <- replicate(repetitions, vapply(chain_threads, function(count) {
    system.time(analyze_chains(data, models[[name]], count))[["elapsed"]]
  }, numeric(1)))
  seconds <- apply(times, 1, min)
  cat(sprintf("  %-9s %s\n", name, paste(sprintf("%8.2fs", seconds), collapse = " ")))
  cat(sprintf("  %-9s %s\n", "speedup", paste(sprintf("%9.2f", seconds[1] / seconds), collapse = " ")))
}
layout <- ns$chain_layout(ns$cell_path(c(0, 0.5, 1, 1.5), c(0, 0.5, 1, 1.5)), 2L, 100L)
cost <- vapply(layout, function(chain) 100 + length(chain$cells) * (20 + chain$n.sim), 0)
makespan <- function(threads) {
  load <- numeric(threads)
  for (k in order(cost, decreasing = TRUE)) load[which.min(load)] <- load[which.min(load)] + cost[k]
  max(load)
}
cat(sprintf("  %-9s %s\n", "bound", paste(sprintf("%9.2f", sum(cost) / vapply(chain_threads, makespan, 0)),
                                          collapse = " ")))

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
