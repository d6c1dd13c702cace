# The sensitivity analysis from R: its results, reproducibility, how it ends on
# an error or an interrupt, and whether its draws make statistical sense.

fit_sensitivity <- function(y, z, x, x_test, zetaY, zetaZ, confounderProbability = 0.5,
                            estimand = "ATE", treatmentModel = em_model(),
                            iterationControl = iteration_control(), verbose = FALSE) {
  .Call(pelorin:::pelorin_fitSensitivityAnalysis, y, z, x, x_test, zetaY, zetaZ,
        confounderProbability, estimand, treatmentModel, iterationControl, verbose)
}

em_model <- function(maxIter = 30L) structure(list(maxIter = maxIter), class = "probitEMTreatmentModel")
probit_model <- function(family = "normal", p = 2) {
  structure(list(family = family, scale = rep(2.5, p + 1), df = 3), class = "probitTreatmentModel")
}
bart_model <- function(...) structure(list(k = 2, ntree = 25L, keepevery = 1L), class = c("bartTreatmentModel", ...))

iteration_control <- function(n.sim = 10L, n.burn.init = 10L, n.burn.cell = 5L, n.thin = 1L,
                              n.thread = 1L) {
  list(n.sim = n.sim, n.burn.init = n.burn.init, n.burn.cell = n.burn.cell, n.thin = n.thin,
       n.thread = n.thread)
}

# The rows of [x, z] that the estimand covers, with the treatment flipped.
test_rows <- function(x, z, estimand = "ATE") {
  rows <- switch(estimand, ATE = seq_along(z), ATT = which(z != 0), ATC = which(z != 1))
  cbind(x[rows, , drop = FALSE], 1 - z[rows])
}

simulate_observational <- function(n, seed) {
  set.seed(seed)
  x <- matrix(rnorm(2 * n), n, 2)
  z <- as.double(rbinom(n, 1, pnorm(0.5 * x[, 1] - 0.3 * x[, 2])))
  y <- x[, 1] + 0.5 * x[, 2]^2 + z + rnorm(n, sd = 0.5)
  list(y = y, z = z, x = x)
}

analyze <- function(data, zetaY = 0, zetaZ = 0, estimand = "ATE", ...) {
  fit_sensitivity(data$y, data$z, data$x, test_rows(data$x, data$z, estimand), zetaY, zetaZ,
                  estimand = estimand, ...)
}

small <- simulate_observational(40, 1)

test_that("the result has one block of draws and one sd per cell, in grid order", {
  result <- analyze(small, zetaY = c(0, 0.5, 1), zetaZ = c(-1, 0, 0.5, 1),
                    iterationControl = iteration_control(n.sim = 100L, n.burn.init = 5L,
                                                         n.burn.cell = 2L))
  expect_named(result, c("sens.coef", "sens.se"))
  expect_equal(dim(result$sens.coef), c(100L, 3L, 4L))
  expect_equal(dim(result$sens.se), c(3L, 4L))
  expect_false(anyNA(result$sens.coef))
  expect_equal(result$sens.se, apply(result$sens.coef, c(2, 3), sd), tolerance = 1e-12)
})

test_that("an empty grid gives empty results without sampling", {
  seed <- .Random.seed
  for (grid in list(list(numeric(), c(0, 1)), list(c(0, 1, 2), numeric()))) {
    result <- analyze(small, zetaY = grid[[1]], zetaZ = grid[[2]], verbose = TRUE)
    expect_equal(dim(result$sens.coef), c(10L, length(grid[[1]]), length(grid[[2]])))
    expect_equal(dim(result$sens.se), c(length(grid[[1]]), length(grid[[2]])))
  }
  expect_identical(.Random.seed, seed)
})

test_that("every treatment model and estimand runs, without covariates too", {
  models <- list(em_model(), probit_model("flat"), probit_model("normal"),
                 probit_model("studentt"), bart_model("list"))
  for (model in models) {
    for (estimand in c("ATE", "ATT", "ATC")) {
      result <- analyze(small, zetaY = c(0, 1), zetaZ = 0.5, estimand = estimand,
                        treatmentModel = model)
      expect_false(anyNA(result$sens.coef), label = paste(class(model)[1], estimand))
    }
  }
  no_covariates <- fit_sensitivity(small$y, small$z, numeric(), matrix(1 - small$z), 0.5, 0.5,
                                   treatmentModel = probit_model("normal", p = 0))
  expect_false(anyNA(no_covariates$sens.coef))
})

test_that("progress is printed cell by cell on one thread, and a missing verbose flag counts as set", {
  output <- capture.output(invisible(analyze(small, zetaY = c(0, 1), zetaZ = c(0, 1), verbose = NA)))
  expect_equal(output[1:4], sprintf("Completed cell %d of 4 cells.", 1:4))
  expect_match(output[5], "^running time \\(seconds\\): [0-9.]+$")
  expect_length(capture.output(invisible(analyze(small, zetaY = c(0, 1), zetaZ = c(0, 1)))), 0)
  on_threads <- capture.output(invisible(analyze(small, zetaY = c(0, 1), zetaZ = c(0, 1),
                                                 verbose = TRUE,
                                                 iterationControl = iteration_control(n.thread = 4L))))
  expect_match(on_threads, "^running time")
})

test_that("the same seed gives the same draws, on one thread and on four", {
  for (threads in c(1L, 4L)) {
    run <- function() {
      set.seed(42)
      analyze(small, zetaY = c(0, 1), zetaZ = c(0, 0.5, 1), treatmentModel = probit_model(),
              iterationControl = iteration_control(n.thread = threads))
    }
    first <- run()
    expect_identical(run(), first, label = paste(threads, "threads"))
  }
  set.seed(42)
  one <- analyze(small, zetaY = c(0, 1), zetaZ = 0)
  set.seed(43)
  expect_false(identical(analyze(small, zetaY = c(0, 1), zetaZ = 0), one))
})

test_that("the treatment model's warnings on worker threads reach R once, naming their cells", {
  # An offset of 40 * U separates the treatment in the last column: the probit
  # EM model's fit warns at every iteration of those cells.
  run <- function() {
    set.seed(8)
    analyze(small, zetaY = c(0, 0.5), zetaZ = c(0, 0.5, 40),
            iterationControl = iteration_control(n.sim = 5L, n.thread = 4L))
  }
  warnings <- character()
  # The result the routine is about to return must survive what the handler does.
  result <- withCallingHandlers(run(), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    collect_and_reuse_memory()
    invokeRestart("muffleWarning")
  })
  expect_length(warnings, 1L)
  expect_match(warnings, paste0("fitted probabilities numerically 0 or 1 occurred in the cells ",
                                "(zetaY, zetaZ) = (0, 40), (0.5, 40)"), fixed = TRUE)
  expect_false(anyNA(result$sens.coef))
  expect_identical(result, suppressWarnings(run()))
})

test_that("the GLM's message on a worker thread is printed on R's console", {
  # An offset of 1e308 * U leaves the probit EM model's first least-squares
  # step without a finite solution; it says so and goes on.
  output <- capture.output(suppressWarnings(
    result <- analyze(small, zetaY = 0.5, zetaZ = c(0, 0.5, 1, 1e308),
                      iterationControl = iteration_control(n.sim = 2L, n.burn.init = 1L,
                                                           n.thread = 4L))))
  expect_true(any(startsWith(output, "least squares failed with error: 'non-finite solution")))
  expect_false(anyNA(result$sens.coef[, , 1:3]))
})

test_that("Ctrl-C stops a long burn-in, BART treatment fit or thinning on one thread or four, and R goes on", {
  skip_on_os("windows")
  output <- run_in_fresh_r(c(
    interrupt_data_lines,
    "em <- structure(list(maxIter = 30L), class = 'probitEMTreatmentModel')",
    # One BART treatment fit of 1e6 iterations, the most the routine accepts, per outcome iteration.
    "bart <- structure(list(k = 2, ntree = 10L, keepevery = 1000000L), class = 'bartTreatmentModel')",
    "analyze <- function(threads, burn_in, model = em, thin = 1L) {",
    "  control <- list(n.sim = 10L, n.burn.init = burn_in, n.burn.cell = 5L, n.thin = thin,",
    "                  n.thread = threads)",
    "  .Call(pelorin:::pelorin_fitSensitivityAnalysis, y, z, x, cbind(x, 1 - z), 0,",
    "        c(0, 0.25, 0.5, 0.75), 0.5, 'ATE', model, control, FALSE)",
    "}",
    "interrupt <- function(label, run) {",
    # In a subshell: system() ignores SIGINT while its shell runs, and with
    # "sleep 1; kill" the shell would still be running when the kill is sent.
    "  system(sprintf('(sleep 1; kill -INT %d)', Sys.getpid()), wait = FALSE)",
    "  started <- Sys.time()",
    "  outcome <- tryCatch(run(), interrupt = function(e) 'interrupted')",
    "  elapsed <- as.numeric(difftime(Sys.time(), started, units = 'secs'))",
    "  cat(label, if (identical(outcome, 'interrupted')) 'interrupted' else 'finished',",
    "      if (elapsed < 10) 'soon' else 'late', '\\n')",
    "}",
    "for (threads in c(1L, 4L)) {",
    "  interrupt(paste(threads, 'burn-in'), function() analyze(threads, 1000000L))",
    "  interrupt(paste(threads, 'BART treatment'), function() analyze(threads, 10L, bart))",
    "  interrupt(paste(threads, 'thinning'), function() analyze(threads, 0L, thin = 1000000L))",
    "}",
    "cat('afterwards', if (anyNA(analyze(4L, 10L)$sens.coef)) 'broken' else 'working', '\\n')"))
  cases <- paste(rep(c(1, 4), each = 3), c("burn-in", "BART treatment", "thinning"))
  expect_equal(output, c(paste(cases, "interrupted soon"), "afterwards working"))
})

test_that("no thread count runs more threads than cells, and zero threads means R's thread", {
  # On R's thread the analysis draws from R's own generator and so advances
  # it; worker threads draw from copies of its state.
  run <- function(zetaZ, threads) {
    set.seed(9)
    draws <- analyze(small, zetaY = 0.5, zetaZ = zetaZ,
                     iterationControl = iteration_control(n.thread = threads))
    list(draws = draws, seed = .Random.seed)
  }
  one_thread <- run(0.5, 1L)
  expect_identical(run(0.5, 0L), one_thread)
  expect_identical(run(0.5, 8L), one_thread)
  expect_identical(run(c(0, 0.5, 1), 8L), run(c(0, 0.5, 1), 3L))
})

