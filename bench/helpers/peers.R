# wendle::bart and its two peers, CRAN BART's wbart() and stochtree's MCMC
# sampler (no warm start), on Friedman's function (p = 10 uniform predictors,
# noise sd 1), every sampler on the same data with 200 trees and one thread.
# Sourced by the benchmarks that compare them; the peers are installed into
# bench/.lib when missing.

# Installs (when missing) and loads the peers from the benchmarks' own library.
load_peers <- function(bench_directory) {
  peer_library <- file.path(bench_directory, ".lib")
  dir.create(peer_library, showWarnings = FALSE)
  for (peer in c("BART", "stochtree")) {
    if (!requireNamespace(peer, lib.loc = peer_library, quietly = TRUE)) {
      install.packages(peer, lib = peer_library, repos = "https://cloud.r-project.org", quiet = TRUE)
    }
    invisible(loadNamespace(peer, lib.loc = peer_library))
  }
}

friedman <- function(x) {
  10 * sin(pi * x[, 1] * x[, 2]) + 20 * (x[, 3] - 0.5)^2 + 10 * x[, 4] + 5 * x[, 5]
}
rmse <- function(estimate, truth) sqrt(mean((estimate - truth)^2))

peer_settings <- list(num_trees = 200, num_test = 1000, p = 10)
# Kept draws and burn-in per size: fewer at the largest, where one peer run
# takes minutes.
peer_schedule <- list(list(n = 1e3, kept = 1000, burn_in = 100),
                      list(n = 1e4, kept = 500, burn_in = 100),
                      list(n = 1e5, kept = 100, burn_in = 50))

# Each returns the posterior mean at the test rows.
peer_samplers <- list(
  `wendle::bart` = function(x, y, x_test, kept, burn_in) {
    wendle::bart(x, y, x_test, ntree = peer_settings$num_trees, ndpost = kept,
                 nskip = burn_in)$yhat.test.mean
  },
  `BART::wbart` = function(x, y, x_test, kept, burn_in) {
    invisible(capture.output(
      fit <- BART::wbart(x, y, x_test, ntree = peer_settings$num_trees, ndpost = kept,
                         nskip = burn_in, printevery = 1e9)
    ))
    fit$yhat.test.mean
  },
  stochtree = function(x, y, x_test, kept, burn_in) {
    fit <- stochtree::bart(X_train = x, y_train = y, X_test = x_test, num_gfr = 0,
                           num_burnin = burn_in, num_mcmc = kept,
                           general_params = list(random_seed = 1, num_threads = 1),
                           mean_forest_params = list(num_trees = peer_settings$num_trees))
    rowMeans(fit$y_hat_test)
  })

# Times every sampler on every size of the schedule and prints, per size and
# sampler, the best of `repeats` runs' elapsed seconds, nanoseconds per
# observation per tree per iteration and the test RMSE of the posterior mean
# against the true function (from the first run); then every peer's time over
# wendle's. Returns the seconds, a size per row and a sampler per column.
compare_peers <- function(repeats = 1L, schedule = peer_schedule) {
  p <- peer_settings$p
  num_trees <- peer_settings$num_trees
  cat(sprintf("Friedman, p = %d, %d trees, %d test points, one thread, best of %d run(s)\n", p,
              num_trees, peer_settings$num_test, repeats))
  table <- matrix(NA_real_, length(schedule), length(peer_samplers),
                  dimnames = list(NULL, names(peer_samplers)))
  for (s in seq_along(schedule)) {
    size <- schedule[[s]]
    n <- size$n
    set.seed(20261223 + n)
    x <- matrix(runif(n * p), n, p)
    y <- friedman(x) + rnorm(n)
    x_test <- matrix(runif(peer_settings$num_test * p), peer_settings$num_test, p)
    truth <- friedman(x_test)
    cat(sprintf("n = %g (%d kept after %d burn-in)\n", n, size$kept, size$burn_in))
    for (name in names(peer_samplers)) {
      times <- numeric(repeats)
      for (r in seq_len(repeats)) {
        set.seed(r)
        times[r] <- system.time(
          estimate <- peer_samplers[[name]](x, y, x_test, size$kept, size$burn_in)
        )[["elapsed"]]
        if (r == 1L) error <- rmse(estimate, truth)
      }
      table[s, name] <- min(times)
      per_unit <- 1e9 * table[s, name] / (n * num_trees * (size$kept + size$burn_in))
      cat(sprintf("  %-13s %8.2f s  %6.2f ns/obs/tree/iter  test RMSE %.3f\n", name,
                  table[s, name], per_unit, error))
    }
    cat(sprintf("  time / wendle's: wbart %.2f, stochtree %.2f\n",
                table[s, "BART::wbart"] / table[s, "wendle::bart"],
                table[s, "stochtree"] / table[s, "wendle::bart"]))
  }
  invisible(table)
}

# The directory of the running script (for bench/.lib), or the working
# directory when run interactively.
bench_directory <- function() {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(script) == 1L) normalizePath(dirname(script)) else getwd()
}
