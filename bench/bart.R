# wendle::bart against the CRAN package BART's wbart() on Friedman's function
# (p = 10 uniform predictors, noise sd 1) at n = 1000 and n = 10000, with 200
# trees and 1000 kept draws after 100 burn-in, both on the same data in the
# same run. Prints the seconds and the test RMSE of the posterior mean against
# the true function for both, their time ratio, and our nanoseconds per
# observation per tree per iteration. BART is installed into bench/.lib when
# missing; it is only the peer of this benchmark.
library(wendle)

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- if (length(script) == 1L) normalizePath(dirname(script)) else getwd()
peer_library <- file.path(here, ".lib")
dir.create(peer_library, showWarnings = FALSE)
if (!requireNamespace("BART", lib.loc = peer_library, quietly = TRUE)) {
  install.packages("BART", lib = peer_library, repos = "https://cloud.r-project.org",
                   quiet = TRUE)
}
invisible(loadNamespace("BART", lib.loc = peer_library))

friedman <- function(x) {
  10 * sin(pi * x[, 1] * x[, 2]) + 20 * (x[, 3] - 0.5)^2 + 10 * x[, 4] + 5 * x[, 5]
}

num_trees <- 200
num_kept <- 1000
num_burn_in <- 100
num_test <- 1000
p <- 10

rmse <- function(estimate, truth) sqrt(mean((estimate - truth)^2))

cat(sprintf("Friedman, p = %d, %d trees, %d kept draws after %d burn-in, %d test points\n",
            p, num_trees, num_kept, num_burn_in, num_test))
for (n in c(1000, 10000)) {
  set.seed(20261222 + n)
  x <- matrix(runif(n * p), n, p)
  y <- friedman(x) + rnorm(n)
  x_test <- matrix(runif(num_test * p), num_test, p)
  truth <- friedman(x_test)

  set.seed(1)
  ours_seconds <- system.time(
    ours <- bart(x, y, x_test, ntree = num_trees, ndpost = num_kept, nskip = num_burn_in)
  )[["elapsed"]]
  set.seed(1)
  peer_seconds <- system.time(
    invisible(capture.output(
      peer <- BART::wbart(x, y, x_test, ntree = num_trees, ndpost = num_kept,
                          nskip = num_burn_in, printevery = 1e9)
    ))
  )[["elapsed"]]

  per_unit <- 1e9 * ours_seconds / (n * num_trees * (num_kept + num_burn_in))
  cat(sprintf("n = %d\n", n))
  cat(sprintf("  wendle::bart: %7.2f s, test RMSE %.3f\n", ours_seconds,
              rmse(ours$yhat.test.mean, truth)))
  cat(sprintf("  BART::wbart:  %7.2f s, test RMSE %.3f\n", peer_seconds,
              rmse(peer$yhat.test.mean, truth)))
  cat(sprintf("  wbart / wendle: %.2f\n", peer_seconds / ours_seconds))
  cat(sprintf("  wendle: %.2f ns per observation per tree per iteration\n", per_unit))
}
