test_that("the truncated normal returns for every bound, however far or odd", {
  set.seed(71)
  # Below 1.34e154 the optimal rate's square is finite; beyond it, and at
  # infinity, the rejection loop once never ended.
  for (bound in c(1e20, 1.33e154, 1.35e154, 1e300, Inf)) {
    draws <- wendle:::normalAbove(50, bound)
    expect_true(all(draws >= bound), info = format(bound))
    expect_equal(draws, rep(bound, 50), tolerance = 1e-12, info = format(bound))
  }
  expect_true(all(is.nan(wendle:::normalAbove(5, NaN))))
})

test_that("data the sampler cannot scale are refused with the reason", {
  set.seed(72)
  x <- uniformPredictors(40, 2)
  y <- rnorm(40)
  cases <- list(
    list(quote(bart(x, y, sigest = 1e-300)), "residual sd guess is absurdly small or large"),
    list(quote(bart(x, y, sigest = 1e300)), "residual sd guess is absurdly small or large"),
    list(quote(bart(x, c(-1e308, 1e308, y[-(1:2)]))), "spans more than the doubles hold"),
    list(quote(bart(x, as.numeric(y > 0), offset = 1e200)), "offset is not finite, or too large"),
    list(quote(bart(x, as.numeric(y > 0), offset = -2e10)), "offset is not finite, or too large"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("a response near the largest doubles gets finite draws on its own scale", {
  set.seed(73)
  x <- uniformPredictors(100, 3)
  noise <- rnorm(100)
  fit <- bart(x, noise * 1e300, ndpost = 50, nskip = 20, ntree = 20)
  expect_true(all(is.finite(fit$yhat.train)) && all(is.finite(fit$sigma)))
  # The noise sd is 1e300 and the trees find nothing to fit.
  expect_lt(abs(log10(median(fit$sigma)) - 300), 0.3)
})

test_that("no tree splits a leaf below the minimum leaf size", {
  set.seed(74)
  # With the likelihood off the trees follow the prior, which splits freely
  # when leaves may hold one observation and never when eight observations
  # cannot fill two leaves of five.
  x <- uniformPredictors(8, 2)
  treeSizes <- function(minLeafSize) {
    settings <- c(20, 200, 20, 1, 2, 0.95, 2, 3, 0.9, minLeafSize)
    .Call(wendle:::C_wendle_bart, x, rnorm(8), NULL, settings, 1, rep(0, 8), NULL, FALSE, 1L)$treesize
  }
  expect_true(all(treeSizes(5) == 1))
  expect_gt(mean(treeSizes(1) > 1), 0.3)
  expect_true(all(treeSizes(4) <= 2))
})
