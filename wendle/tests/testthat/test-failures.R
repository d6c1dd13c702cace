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

test_that("a response near the largest doubles gets finite draws on its own scale", {
  set.seed(73)
  x <- uniformPredictors(100, 3)
  noise <- rnorm(100)
  fit <- bart(x, noise * 1e300, ndpost = 50, nskip = 20, ntree = 20)
  expect_true(all(is.finite(fit$yhat.train)) && all(is.finite(fit$sigma)))
  # The noise sd is 1e300 and the trees find nothing to fit.
  expect_lt(abs(log10(median(fit$sigma)) - 300), 0.3)
})

test_that("no tree grows a leaf below the minimum leaf size", {
  set.seed(74)
  # With the likelihood off the trees follow the prior, which splits freely
  # when a leaf may hold one observation; twelve observations then make at
  # most twelve, two or three leaves.
  n <- 12
  x <- uniformPredictors(n, 2)
  treeSizes <- function(minLeafSize) {
    settings <- list(ntree = 20, ndpost = 200, nskip = 20, keepevery = 1, k = 2, base = 0.95,
                     power = 2, sigdf = 3, sigquant = 0.9, sigest = 1, binary = FALSE,
                     minleaf = minLeafSize)
    .Call(wendle:::C_wendle_bart, x, rnorm(n), NULL, rep(0, n), NULL, settings,
          list(nthread = 1L, keeptrees = FALSE, progress = FALSE, priorCheck = 1L))$treesize
  }
  for (minLeafSize in c(6, 5, 4)) {
    sizes <- treeSizes(minLeafSize)
    expect_lte(max(sizes), n %/% minLeafSize)
    expect_gt(mean(sizes > 1), 0.2)
  }
  expect_gt(max(treeSizes(1)), 3)
})
