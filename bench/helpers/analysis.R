# The sensitivity analysis as the benchmarks run it: n = 2000, p = 10, a
# 4 x 4 grid, one analysis per treatment model. Sourced by the benchmarks that
# time it, which source helpers/rounds.R too, and by the processes they time.
bench_helpers <- if (!is.null(sys.frame(1)$ofile)) normalizePath(dirname(sys.frame(1)$ofile)) else "bench/helpers"
simulate <- function(n, p, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  z <- as.double(rbinom(n, 1, pnorm(0.4 * x[, 1] - 0.3 * x[, 2])))
  y <- x[, 1] + sin(x[, 2]) + 0.5 * x[, 3]^2 + z + rnorm(n)
  list(y = y, z = z, x = x, x_test = cbind(x, 1 - z))
}

treatment_models <- list(
  probitEM = structure(list(maxIter = 30L, newtonSteps = 1L), class = "probitEMTreatmentModel"),
  probit = structure(list(family = "normal", scale = rep(2.5, 11)), class = "probitTreatmentModel"),
  bart = structure(list(k = 2, ntree = 50L, keepevery = 1L), class = "bartTreatmentModel"))

grid_values <- c(0, 0.5, 1, 1.5)

# The grid routine; the same seed for every analysis, so that the repetitions
# of one thread count do the same work.
analyze <- function(data, model, threads, n.sim = 100L, n.burn.init = 100L, n.burn.cell = 20L) {
  set.seed(3)
  control <- list(n.sim = n.sim, n.burn.init = n.burn.init, n.burn.cell = n.burn.cell,
                  n.thin = 1L, n.thread = threads)
  .Call(pelorin:::pelorin_fitSensitivityAnalysis, data$y, data$z, data$x, data$x_test,
        grid_values, grid_values, 0.5, "ATE", model, control, FALSE)
}

# The default path: chains with a layout fixed by the grid, scheduled longest
# first. `grid` gives the zetaY and zetaZ values; `settings` the iteration
# counts. Each chain's thin is 1 unless the settings say otherwise.
small_grid <- list(zetaY = grid_values, zetaZ = grid_values)
short_settings <- list(n.sim = 100L, n.burn.init = 100L, n.burn.cell = 20L, n.thin = 1L)
# The defaults' proportions (500 + 100 + 1000 x 2 a cell for each of two
# chains), a tenth as long.
default_settings <- list(n.sim = 200L, n.burn.init = 50L, n.burn.cell = 10L, n.thin = 2L)

analyze_chains <- function(data, model, threads, grid = small_grid, settings = short_settings, seed = 3) {
  ns <- asNamespace("pelorin")
  set.seed(seed)
  cells <- expand.grid(zetaY = grid$zetaY, zetaZ = grid$zetaZ)
  arguments <- list(y = data$y, z = data$z, x = data$x, x_test = data$x_test,
                    confounderProbability = 0.5, estimand = "ATE", treatmentModel = model)
  sampling <- c(settings[c("n.sim", "n.burn.init", "n.burn.cell", "n.thin")], list(n.chain = 2L, n.thread = threads))
  ns$run_chains(arguments, cells, ns$cell_path(grid$zetaY, grid$zetaZ), sampling)
}

# The speedup on each thread count that the chains' iteration counts allow
# when each next chain, longest first, goes to the thread that comes free first.
chain_bound <- function(threads, grid = small_grid, settings = short_settings) {
  ns <- asNamespace("pelorin")
  layout <- ns$chain_layout(ns$cell_path(grid$zetaY, grid$zetaZ), 2L, settings$n.sim)
  cost <- vapply(layout, function(chain) {
    settings$n.burn.init + length(chain$cells) * (settings$n.burn.cell + chain$n.sim * settings$n.thin)
  }, 0)
  makespan <- function(count) {
    load <- numeric(count)
    for (k in order(cost, decreasing = TRUE)) load[which.min(load)] <- load[which.min(load)] + cost[k]
    max(load)
  }
  sum(cost) / vapply(threads, makespan, 0)
}

# Code for a fresh R (see helpers/rounds.R) that times one analysis of
# `model` on `count` threads: the grid routine (`chains` FALSE) or the chains
# on `grid` with `settings` (both R code naming objects of this file or of
# `prelude`, code run first).
analysis_code <- function(model, count, chains = TRUE, grid = "small_grid",
                          settings = "short_settings", prelude = "") {
  helper <- file.path(bench_helpers, "analysis.R")
  run <- if (chains) sprintf("analyze_chains(d, treatment_models[[%s]], %dL, %s, %s)", deparse(model),
                             count, grid, settings)
         else sprintf("analyze(d, treatment_models[[%s]], %dL)", deparse(model), count)
  sprintf("suppressMessages(library(pelorin)); source(%s); d <- simulate(2000, 10, 1); %s cat(system.time(%s)[['elapsed']])",
          deparse(helper), prelude, run)
}

# The median over `rounds` rounds (see helpers/rounds.R) of every thread
# count's time, the counts alternating within a round; code_of(count) gives
# the code to time. Returns the rounds x counts matrix of seconds.
thread_times <- function(code_of, threads, rounds = 3L) {
  contenders <- lapply(threads, code_of)
  names(contenders) <- paste(threads, "thr")
  alternate_rounds(contenders, rounds)
}

# What the machine itself allows on each thread count: count copies of a
# one-thread analysis of three cells run at once in forked processes, which share
# nothing; the ceiling is count x (a copy's time alone) / (a copy's median
# time among count), each the best of three rounds. A machine whose
# processors share cores or caches gives less than count, and no threading
# can beat it.
hardware_ceiling <- function(data, model, threads) {
  cells <- list(zetaY = c(0, 0.5, 1), zetaZ = 0)
  # Each process times its second run, the first having touched the pages it
  # shares with its parent.
  run <- function(i) {
    for (k in 1:2) seconds <- system.time(analyze_chains(data, model, 1L, cells, default_settings))
    seconds[["elapsed"]]
  }
  time_together <- function(count) {
    min(replicate(3, stats::median(unlist(parallel::mclapply(seq_len(count), run, mc.cores = count)))))
  }
  alone <- time_together(1L)
  vapply(threads, function(count) count * alone / time_together(count), 0)
}
