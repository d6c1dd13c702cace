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
    list(quote(bart(x, y, sigest = -1)), "'sigest' must be a single positive number"),
    list(quote(bart(x, y, offset = 1:3)), "'offset' must be one finite number or one per row"),
    list(quote(bart(x, y, offset = NA)), "'offset' must be one finite number"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})
