test_that("bad arguments get errors that name them", {
  set.seed(61)
  x <- uniformPredictors(20, 2)
  y <- rnorm(20)
  withValue <- function(value) { x[1, 1] <- value; x }
  cases <- list(
    list(quote(bart(x, y[-1])), "'y.train' must be a numeric vector with one value per row"),
    list(quote(bart(x, factor(y > 0))), "'y.train' must be a numeric vector"),
    list(quote(bart(x, c(NA, y[-1]))), "'y.train' must hold finite values"),
    list(quote(bart(withValue(NA), y)), "'x.train' must hold finite values only"),
    list(quote(bart(withValue(Inf), y)), "'x.train' must hold finite values only"),
    list(quote(bart(matrix("a", 20, 2), y)), "'x.train' must be a numeric matrix"),
    list(quote(bart(x[0, ], y[0])), "'x.train' must have at least one row"),
    list(quote(bart(x, y, x[, 1, drop = FALSE])), "'x.test' must have as many columns"),
    list(quote(bart(x, y, ntree = 0)), "'ntree' must be a whole number from 1"),
    list(quote(bart(x, y, ntree = 1e10)), "'ntree' must be a whole number from 1"),
    list(quote(bart(x, y, ndpost = 2.5)), "'ndpost' must be a whole number"),
    list(quote(bart(x, y, nskip = -1)), "'nskip' must be a whole number from 0"),
    list(quote(bart(x, y, keepevery = NA)), "'keepevery' must be a whole number"),
    list(quote(bart(x, y, k = -1)), "'k' must be a single positive number"),
    list(quote(bart(x, y, base = 1)), "'base' must lie in \\(0, 1\\)"),
    list(quote(bart(x, y, power = -1)), "'power' must be a single non-negative number"),
    list(quote(bart(x, y, sigdf = 0)), "'sigdf' must be a single positive number"),
    list(quote(bart(x, y, sigquant = 1)), "'sigquant' must lie in \\(0, 1\\)"),
    list(quote(bart(x, y, sigquant = 1e-300)), "^'sigquant' = 1e-300 is too small: 1 - sigquant rounds to 1"),
    list(quote(bart(x, y, sigest = -1)), "'sigest' must be a single positive number"),
    list(quote(bart(x, y, offset = 1:3)), "'offset' must be one finite number or one per row"),
    list(quote(bart(x, y, offset = NA)), "'offset' must be one finite number"),
    list(quote(bart(x, y, ntree = 2e6)), "'ntree' must be a whole number from 1 to 1e\\+06"),
    list(quote(bart(x, y, nchain = 0)), "'nchain' must be a whole number from 1 to 1000"),
    list(quote(bart(x, y, nthread = 1.5)), "'nthread' must be a whole number"),
    list(quote(bart(x, y, keeptrees = NA)), "'keeptrees' must be TRUE or FALSE"),
    list(quote(bart(x, y, progress = "yes")), "'progress' must be TRUE or FALSE"),
    # Scales the sampler cannot represent: refused, never NaN fits as success.
    list(quote(bart(x, c(-1e308, 1e308, y[-(1:2)]))), "^'y.train': the response minus the off"),
    list(quote(bart(x, y, sigest = 1e-300)), "^'sigest': the residual sd guess is absurdly small"),
    list(quote(bart(x, y, sigest = 1e300)), "^'sigest': the residual sd guess is absurdly small"),
    # Offsets that erase the data: y - offset rounds away y's spread, or the
    # probit index lies where the normal distribution function is 0 or 1.
    list(quote(bart(x, y > 0, offset = -2e10)), "^'offset' must lie within -38.5 and 38.5 for a binary"),
    list(quote(bart(x, y > 0, offset = 1e6)), "^'offset' must lie within -38.5 and 38.5 for a binary"),
    list(quote(bart(x, y, offset = 1e20)), "^'offset' is too large for this response: y.train - offset rounds"),
    list(quote(bart(x, y, offset = 1e300)), "^'offset' is too large for this response"),
    list(quote(bart(x[1:9, ], y[1:9])), "no tree can split these data"),
    list(quote(bart(cbind(rep(0:1, c(16, 4)), 1), y)), "no tree can split these data"),
    # Beyond the machine's memory, with the argument to change named.
    list(quote(bart(matrix(runif(1e5), 1e5), rnorm(1e5), ntree = 1e6)), "^'ntree' is too large"),
    list(quote(bart(x, y, ndpost = 2e9)), "^'ndpost' keeps too many draws"),
    list(quote(bart(x, y, ndpost = 2e9, nchain = 2)), "must come to at most 2147483647 draws"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
  # Large offsets that keep the data are taken.
  expect_length(bart(x, y, offset = 1e9, ntree = 5, ndpost = 5)$sigma, 5)
  expect_length(bart(x, y > 0, offset = 38, ntree = 5, ndpost = 5)$prob.train.mean, 20)
})

# The native routine's settings and control as bart() passes them.
nativeSettings <- function(...) {
  modifyList(list(ntree = 5, ndpost = 5, nskip = 5, keepevery = 1, k = 2, base = 0.95, power = 2,
                  sigdf = 3, sigquant = 0.9, sigest = 1, binary = FALSE), list(...))
}
nativeControl <- function(...) {
  modifyList(list(nthread = 1L, keeptrees = FALSE, progress = FALSE, seeds = NULL), list(...))
}

test_that("the minimum leaf size decides which data can be fitted, and the refusal says it", {
  set.seed(62)
  # Ten rows split into two leaves of five, and a predictor with five rows on
  # each side of a cut is enough; four on one side is not (see above).
  fit <- bart(matrix(1:10), c(rep(0, 5), rep(3, 5)), ntree = 20, ndpost = 200, nskip = 100)
  expect_gt(mean(fit$varcount[, 1] > 0), 0.5)
  expect_lt(max(abs(fit$yhat.train.mean - rep(c(0, 3), each = 5))), 1)
  expect_silent(bart(cbind(rep(0:1, c(15, 5)), 1), y <- rnorm(20), ntree = 5, ndpost = 5))
  # The line moves with the minimum the routine is given, and so does its text.
  fitRows <- function(rows, minLeafSize) {
    .Call(wendle:::C_wendle_bart, matrix(as.double(seq_len(rows))), rnorm(rows), NULL,
          rep(0, rows), NULL, nativeSettings(minleaf = minLeafSize), nativeControl())
  }
  cases <- list(
    list(8, 5, "at least 5 observations, so some predictor must have 5 rows on each side of a cut"),
    list(30, 20, "at least 20 observations, so some predictor must have 20 rows .*at least 40 rows"),
    list(1, 1, "at least 1 observation, so some predictor must have 1 row on each side"))
  for (case in cases) expect_error(fitRows(case[[1]], case[[2]]), case[[3]])
  expect_length(fitRows(8, 4)$sigma, 5)
  expect_length(fitRows(40, 20)$sigma, 5)
})

test_that("the native routine checks every argument as strictly as bart()", {
  set.seed(63)
  x <- uniformPredictors(20, 2)
  y <- rnorm(20)
  settings <- nativeSettings(ntree = 10)
  control <- nativeControl()
  arguments <- list(x = x, y = y, xTest = NULL, offset = rep(0, 20), testOffset = NULL,
                    settings = settings, control = control)
  call <- function(...) {
    changed <- list(...)
    arguments[names(changed)] <- changed
    do.call(.Call, c(list(wendle:::C_wendle_bart), arguments))
  }
  withSetting <- function(...) modifyList(settings, list(...))
  cases <- list(
    list(quote(call(x = 1:20)), "'x.train' must be a numeric matrix"),
    list(quote(call(x = x[, 0])), "'x.train' must be a numeric matrix with at least one row"),
    list(quote(call(y = y[-1])), "'y.train' must hold one finite number per row"),
    list(quote(call(y = c(NaN, y[-1]))), "'y.train' must hold one finite number per row"),
    list(quote(call(offset = 0)), "'offset' must hold one finite number per row"),
    list(quote(call(xTest = x[, 1, drop = FALSE])), "'x.test' must be a numeric matrix with as"),
    list(quote(call(xTest = x[1:3, ], testOffset = 0)), "the test offsets must be one finite"),
    list(quote(call(xTest = x[1:3, ])), "the test offsets must be one finite"),
    list(quote(call(xTest = replace(x, 1, NaN))), "'x.test' must hold finite values only"),
    list(quote(call(settings = unname(settings))), "'ntree' must be a whole number"),
    list(quote(call(settings = unlist(settings))), "the settings must be a named list"),
    list(quote(call(settings = withSetting(ntree = NULL))), "'ntree' must be a whole number"),
    list(quote(call(settings = withSetting(minleaf = 0))), "the minimum leaf size must be a whole number"),
    list(quote(call(settings = withSetting(ntree = 0))), "'ntree' must be a whole number"),
    list(quote(call(settings = withSetting(ndpost = NaN))), "'ndpost' must be a whole number"),
    list(quote(call(settings = withSetting(keepevery = 0.5))), "'keepevery' must be a whole number"),
    list(quote(call(settings = withSetting(base = 1))), "'base' must lie in \\(0, 1\\)"),
    list(quote(call(settings = withSetting(k = 1:2))), "'k' must be a single positive number"),
    list(quote(call(settings = withSetting(sigest = -1))), "'sigest' must be a single positive number"),
    list(quote(call(settings = withSetting(binary = NA))), "the binary flag must be TRUE or FALSE"),
    list(quote(call(settings = withSetting(binary = TRUE))), "a binary 'y.train' must hold 0 and 1 only"),
    list(quote(call(control = nativeControl(priorCheck = 3L))), "the prior check must be 0, 1 or 2"),
    list(quote(call(control = list(nthread = 0L))), "'nthread' must be a whole number from 1 to 1024"),
    list(quote(call(control = replace(control, "seeds", list(matrix(0L, 6, 2))))),
         "the chains' seeds must be L'Ecuyer-CMRG states"),
    list(quote(call(control = replace(control, "seeds", list(1:6)))),
         "the chains' seeds must be a 6 x nchain integer matrix"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
  expect_length(call()$sigma, 5)
})
