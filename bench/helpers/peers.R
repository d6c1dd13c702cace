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

# Times every sampler on every size of the schedule, each run in a fresh R,
# the samplers alternating within each of `rounds` rounds, and prints per
# size and sampler the median elapsed seconds with their spread, nanoseconds
# per observation per tree per iteration (at the median) and the test RMSE of
# the posterior mean against the true function; then every peer's time over
# wendle's, formed round by round, as its median and spread. Returns the
# median seconds, a size per row and a sampler per column.
compare_peers <- function(rounds = 3L, schedule = peer_schedule, library = NULL) {
  p <- peer_settings$p
  num_trees <- peer_settings$num_trees
  here <- bench_directory()
  if (is.null(library)) library <- paste(c(file.path(here, ".lib"), .libPaths()), collapse = ":")
  cat(sprintf("Friedman, p = %d, %d trees, %d test points, one thread\n", p, num_trees,
              peer_settings$num_test))
  table <- matrix(NA_real_, length(schedule), length(peer_samplers),
                  dimnames = list(NULL, names(peer_samplers)))
  for (s in seq_along(schedule)) {
    size <- schedule[[s]]
    n <- size$n
    contenders <- lapply(names(peer_samplers), function(name) {
      sprintf(paste("source(%s); load_peers(%s); n <- %.0f; p <- peer_settings$p; set.seed(20261223 + n);",
                    "x <- matrix(runif(n * p), n, p); y <- friedman(x) + rnorm(n);",
                    "x_test <- matrix(runif(peer_settings$num_test * p), peer_settings$num_test, p);",
                    "set.seed(1); seconds <- system.time(estimate <- peer_samplers[[%s]](x, y, x_test, %d, %d))[['elapsed']];",
                    "cat(seconds, rmse(estimate, friedman(x_test)), '\\n')"),
              deparse(file.path(here, "helpers", "peers.R")), deparse(here), n, deparse(name),
              size$kept, size$burn_in)
    })
    names(contenders) <- names(peer_samplers)
    seconds <- alternate_rounds(contenders, rounds, library = library)
    cat(sprintf("n = %g (%d kept after %d burn-in)\n", n, size$kept, size$burn_in))
    cat(sprintf("  %d rounds in fresh processes, samplers alternating; load average before each round and after: %s (%d cores)\n",
                rounds, paste(sprintf("%.1f", attr(seconds, "load")), collapse = " "),
                parallel::detectCores()))
    for (name in names(peer_samplers)) {
      table[s, name] <- stats::median(seconds[, name])
      per_unit <- 1e9 * table[s, name] / (n * num_trees * (size$kept + size$burn_in))
      cat(sprintf("  %-13s %s s  %6.2f ns/obs/tree/iter  test RMSE %.3f\n", name,
                  median_spread(seconds[, name]), per_unit, attr(seconds, "extra")[[name]]))
    }
    cat(sprintf("  time / wendle's: wbart %s, stochtree %s\n",
                median_spread(seconds[, "BART::wbart"] / seconds[, "wendle::bart"], 1L),
                median_spread(seconds[, "stochtree"] / seconds[, "wendle::bart"], 1L)))
  }
  invisible(table)
}

# The directory of the running script (for bench/.lib), or the working
# directory when run interactively.
bench_directory <- function() {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(script) == 1L) normalizePath(dirname(script)) else getwd()
}
