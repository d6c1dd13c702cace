# Runs long enough that only an interrupt ends them within the test suite's
# time: about 200 s of burn-in, or one kept draw a million iterations apart.
longRun <- function(n = 500, ntree = 50, ...) {
  x <- uniformPredictors(n, 3)
  bart(x, x[, 1] + rnorm(n), ntree = ntree, ndpost = 10, ...)
}

# Sends Ctrl-C's signal to this process after the given seconds.
interruptAfter <- function(seconds) {
  pid <- Sys.getpid()
  parallel::mcparallel({
    Sys.sleep(seconds)
    tools::pskill(pid, tools::SIGINT)
  }, detached = TRUE)
}

# Sends Ctrl-C's signal to this process once the file, where its output goes,
# shows the progress bar: the run is under way however loaded the machine is.
# A bar that never shows ends the wait after a minute, so that the run ends.
interruptOnceShown <- function(file) {
  pid <- Sys.getpid()
  parallel::mcparallel({
    started <- Sys.time()
    while (!(file.exists(file) && any(grepl("draws, ", readLines(file, warn = FALSE)))) &&
           difftime(Sys.time(), started, units = "secs") < 60) Sys.sleep(0.05)
    tools::pskill(pid, tools::SIGINT)
  }, detached = TRUE)
}

test_that("Ctrl-C stops a run, on R's generator or on chains' threads, and leaves no trace", {
  skip_on_os("windows")
  set.seed(71)
  small <- function() {
    set.seed(9)
    bart(uniformPredictors(60, 2), rnorm(60), ntree = 5, ndpost = 20, nskip = 5, nchain = 2)
  }
  fresh <- small()
  # The last two build and sweep a million trees, which outlasts the wait.
  for (case in list(list(nskip = 1e6, nchain = 1), list(nskip = 1e6, nchain = 3),
                    list(nskip = 0, nchain = 1, keepevery = 1e6),
                    list(n = 30, ntree = 1e6, nskip = 1e6, nchain = 1),
                    list(n = 30, ntree = 1e6, nskip = 1e6, nchain = 2, nthread = 2))) {
    file <- tempfile()
    interruptOnceShown(file)
    sink(file)
    outcome <- tryCatch(do.call(longRun, c(case, progress = TRUE)), interrupt = function(condition) "interrupted",
                        finally = sink())
    output <- readLines(file, warn = FALSE)
    expect_identical(outcome, "interrupted")
    # The bar shows after a second, and its line is closed on the way out.
    expect_match(paste(output, collapse = ""), "/[0-9]+ draws in .*, interrupted")
    again <- small()
    again$elapsed <- fresh$elapsed <- NULL
    again$call <- fresh$call <- NULL
    expect_identical(again, fresh)
  }
})

test_that("Ctrl-C ends the generator tests' long runs of draws at once", {
  skip_on_os("windows")
  for (draws in list(function() wendle:::chainDraws(1:6, 3e8),
                     function() wendle:::normalAbove(3e8, 0))) {
    interruptAfter(0.5)
    started <- Sys.time()
    outcome <- tryCatch(draws(), interrupt = function(condition) "interrupted")
    expect_identical(outcome, "interrupted")
    expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 5)
  }
})

test_that("the draws do not depend on how the run is cut into pieces", {
  set.seed(72)
  x <- uniformPredictors(80, 3)
  responses <- list(continuous = x[, 1] + rnorm(80), binary = as.numeric(x[, 2] > 0.5))
  for (y in responses) {
    runs <- lapply(list(NULL, 1, 7, 1000), function(piece) {
      set.seed(6)
      fit <- wendle:::bartFit(x, y, x[1:4, ], ntree = 10, ndpost = 13, nskip = 11, keepevery = 3,
                              k = 2, base = 0.95, power = 2, sigdf = 3, sigquant = 0.9,
                              sigest = NULL, offset = NULL, priorCheck = 0L, keeptrees = TRUE,
                              pieceIterations = piece)
      fit[c("yhat.train", "yhat.test", "sigma", "varcount", "trees")]
    })
    for (run in runs[-1]) expect_identical(run, runs[[1]])
  }
})

test_that("durations read as people write them", {
  # The table of pelorin's tests and of the native formatter's: one format for both packages.
  cases <- c("0.0s" = 0, "8.5s" = 8.533241, "59.9s" = 59.94, "1m 00s" = 59.96, "1m 05s" = 65.4,
             "59m 59s" = 3599.4, "1h 00m" = 3599.6, "1h 00m" = 3629, "1h 01m" = 3631, "2h 03m" = 7380,
             "0.0s" = NA, "0.0s" = -3, "0.0s" = Inf)
  for (k in seq_along(cases))
    expect_identical(wendle:::readableDuration(unname(cases[k])), names(cases)[k])
})
