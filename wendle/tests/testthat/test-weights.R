# Weighted fits: a row of weight w counts as w copies of itself.

test_that("bad weights are refused by name", {
  set.seed(71)
  x <- uniformPredictors(20, 2)
  y <- rnorm(20)
  cases <- list(
    list(rep(1, 19), "'weights' must be a numeric vector with one value per row"),
    list(as.character(rep(1, 20)), "'weights' must be a numeric vector"),
    list(c(NA, rep(1, 19)), "'weights' must hold finite values"),
    list(c(Inf, rep(1, 19)), "'weights' must hold finite values"),
    list(c(-1, rep(1, 19)), "'weights' must not be negative"),
    list(rep(0, 20), "'weights' must not all be zero"))
  for (case in cases)
    expect_error(bart(x, y, ndpost = 5, nskip = 0, weights = case[[1]]), case[[2]])
  expect_error(bart(x, y > 0, ndpost = 5, nskip = 0, weights = rep(1.5, 20)),
               "'weights' must be whole numbers for a binary response")
})

test_that("the native routine refuses bad weights as well", {
  set.seed(72)
  x <- uniformPredictors(10, 2)
  settings <- list(ntree = 5, ndpost = 5, nskip = 0, keepevery = 1, k = 2, base = 0.95,
                   power = 2, sigdf = 3, sigquant = 0.9, sigest = 1, binary = FALSE)
  control <- list(nthread = 1L, keeptrees = FALSE, progress = FALSE)
  call <- function(weights)
    .Call(wendle:::C_wendle_bart, x, rnorm(10), NULL, rep(0, 10), NULL,
          c(settings, list(weights = weights)), control)
  for (weights in list(rep(1, 9), c(-1, rep(1, 9)), c(NaN, rep(1, 9)), rep(1L, 10)))
    expect_error(call(weights), "'weights' must be one finite non-negative number per row")
  expect_error(call(rep(0, 10)), "'weights' must not all be zero")
  settings$binary <- TRUE
  expect_error(.Call(wendle:::C_wendle_bart, x, rep(c(0, 1), 5), NULL, rep(0, 10), NULL,
                     c(settings, list(weights = rep(0.5, 10))), control),
               "'weights' must be whole numbers for a binary response")
})

test_that("weights of one and rows of weight zero change nothing but the rows", {
  set.seed(73)
  x <- uniformPredictors(60, 3)
  y <- friedman(cbind(x, x)[, 1:5]) + rnorm(60)
  xTest <- uniformPredictors(7, 3)
  fitOf <- function(seed, ...) {
    set.seed(seed)
    bart(ntree = 20, ndpost = 50, nskip = 20, ...)
  }
  same <- function(a, b) {
    for (name in c("yhat.train", "yhat.test", "sigma", "varcount")) expect_identical(a[[name]], b[[name]])
  }
  # All ones are no weights at all, on one chain and several.
  for (nchain in 1:2)
    same(fitOf(1, x.train = x, y.train = y, x.test = xTest, nchain = nchain, weights = rep(1, 60)),
         fitOf(1, x.train = x, y.train = y, x.test = xTest, nchain = nchain))

  # Rows of weight zero leave the fit; their fitted values are predictions.
  dropped <- c(3, 17, 18, 60)
  weights <- sample(1:3, 60, replace = TRUE)
  for (kept in list(rep(1, 60), weights)) {
    kept[dropped] <- 0
    withZeros <- fitOf(2, x.train = x, y.train = y, x.test = xTest, weights = kept)
    without <- fitOf(2, x.train = x[-dropped, ], y.train = y[-dropped],
                     x.test = rbind(x[dropped, ], xTest), weights = kept[-dropped])
    expect_identical(withZeros$sigma, without$sigma)
    expect_identical(withZeros$yhat.train[, -dropped], without$yhat.train)
    expect_identical(withZeros$yhat.train[, dropped], without$yhat.test[, 1:4])
    expect_identical(withZeros$yhat.test, without$yhat.test[, -(1:4)])
  }
  # Without test rows the dropped rows' fits still come back.
  onlyDropped <- fitOf(3, x.train = x, y.train = y, weights = replace(rep(1, 60), dropped, 0))
  expect_equal(dim(onlyDropped$yhat.train), c(50L, 60L))
  expect_null(onlyDropped$yhat.test)
})

test_that("whole-number weights give the posterior of the rows repeated", {
  set.seed(11)
  n <- 300
  x <- uniformPredictors(n, 2)
  continuous <- 10 * sin(pi * x[, 1] * x[, 2]) + 20 * (x[, 2] - 0.5)^2 + rnorm(n)
  binary <- as.numeric(runif(n) < pnorm(2 * sin(pi * x[, 1] * x[, 2]) - 1 + x[, 2]))
  weights <- sample(1:3, n, replace = TRUE)
  repeated <- rep(seq_len(n), weights)
  fitOf <- function(seed, ...) {
    set.seed(seed)
    bart(ntree = 50, ndpost = 2000, nskip = 300, nchain = 4, nthread = 2, ...)
  }
  # Posterior means of sigma and of the fits (probabilities of a binary
  # response), and the fits' mean posterior sd, over the first n rows.
  summaries <- function(fit, test = FALSE) {
    draws <- if (test) fit$yhat.test else fit$yhat.train[, seq_len(n)]
    if (fit$binary) draws <- pnorm(draws)
    list(sigma = if (fit$binary) NA else mean(fit$sigma), means = colMeans(draws),
         sd = mean(apply(draws, 2L, sd)))
  }
  repeatedFit <- function(y) summaries(fitOf(2, x.train = x[repeated, ], y.train = y[repeated],
                                             x.test = x), test = TRUE)
  # Monte Carlo gaps at these seeds: sigma 0.02, fits 0.11 (rms), sd 1%;
  # probabilities 0.007, sd 1%. Counting each row once instead gives 0.3,
  # 0.4 and 40%; 0.06 and 12%.
  cases <- list(
    list(name = "continuous", y = continuous, weights = weights, x = x, fitGap = 0.2,
         expected = repeatedFit(continuous)),
    list(name = "binary", y = binary, weights = weights, x = x, fitGap = 0.02,
         expected = repeatedFit(binary)),
    # Each row twice at weight one half is the data once.
    list(name = "rows doubled at weight 1/2", y = c(continuous, continuous),
         weights = rep(0.5, 2 * n), x = rbind(x, x), fitGap = 0.2,
         expected = summaries(fitOf(5, x.train = x, y.train = continuous))))
  for (case in cases) {
    actual <- summaries(fitOf(1, x.train = case$x, y.train = case$y, weights = case$weights))
    expected <- case$expected
    if (!is.na(expected$sigma))
      expect(abs(actual$sigma - expected$sigma) < 0.08,
             sprintf("%s: sigma %.3f, expected %.3f", case$name, actual$sigma, expected$sigma))
    gap <- sqrt(mean((actual$means - expected$means)^2))
    expect(gap < case$fitGap, sprintf("%s: fits differ by %.4f (rms)", case$name, gap))
    expect(abs(actual$sd / expected$sd - 1) < 0.05,
           sprintf("%s: posterior sd %.4f, expected %.4f", case$name, actual$sd, expected$sd))
  }
})

test_that("weighted fits keep their trees for predict, and summaries weigh rows", {
  set.seed(74)
  x <- uniformPredictors(80, 2)
  y <- 3 * x[, 1] + rnorm(80, sd = 0.3)
  weights <- runif(80, 0.5, 2)
  weights[1:5] <- 0
  set.seed(1)
  fit <- bart(x, y, x[1:10, ], ntree = 20, ndpost = 100, nskip = 50, weights = weights,
              keeptrees = TRUE)
  expect_equal(predict(fit, x[1:10, ]), fit$yhat.test)
  # The rows of weight zero are predicted from the trees as any new row is.
  expect_equal(predict(fit, x[1:5, ]), fit$yhat.train[, 1:5])
  expect_identical(fit$weights, weights)
  residuals <- fit$yhat.train.mean - y
  expect_equal(summary(fit)$fit[["RMSE"]], sqrt(sum(weights * residuals^2) / sum(weights)))
})

test_that("a leaf's least size counts weight, not rows, at small n", {
  # With 40 rows a leaf of five rows is a fifth of the data, so the rule
  # shapes the trees: counting rows instead of weight leaves the whole
  # weights' trees 12-19% smaller than the repeated rows' and the halves'
  # 11-14% larger than the data once; counting weight, the gaps at these
  # seeds are at most 4% and 1%.
  set.seed(4)
  n <- 40
  x <- uniformPredictors(n, 2)
  y <- 10 * sin(pi * x[, 1] * x[, 2]) + 20 * (x[, 2] - 0.5)^2 + rnorm(n)
  weights <- sample(1:5, n, replace = TRUE)
  repeated <- rep(seq_len(n), weights)
  summaryOf <- function(seed, ...) {
    set.seed(seed)
    fit <- bart(ntree = 20, ndpost = 4000, nskip = 300, nchain = 8, nthread = 2, ...)
    c(splits = mean(rowSums(fit$varcount)), sigma = mean(fit$sigma))
  }
  cases <- list(
    list(name = "whole weights", tolerance = 0.07,
         weighted = summaryOf(1, x.train = x, y.train = y, weights = weights),
         data = summaryOf(2, x.train = x[repeated, ], y.train = y[repeated])),
    list(name = "rows doubled at weight 1/2", tolerance = 0.05,
         weighted = summaryOf(3, x.train = rbind(x, x), y.train = c(y, y), weights = rep(0.5, 2 * n)),
         data = summaryOf(4, x.train = x, y.train = y)))
  for (case in cases) {
    gap <- case$weighted / case$data - 1
    expect(abs(gap[["splits"]]) < case$tolerance,
           sprintf("%s: %.1f splits per draw, the data %.1f", case$name, case$weighted[["splits"]],
                   case$data[["splits"]]))
    expect(abs(gap[["sigma"]]) < 0.08,
           sprintf("%s: sigma %.3f, the data %.3f", case$name, case$weighted[["sigma"]],
                   case$data[["sigma"]]))
  }
})

test_that("data whose weight no cut can share out are refused", {
  x <- cbind(rep(0:1, c(12, 8)))
  y <- rnorm(20)
  # Eight rows on one side hold enough rows but, at weight 1/2, too little weight.
  expect_error(bart(x, y, weights = rep(c(1, 0.5), c(12, 8)), ndpost = 5, nskip = 0),
               "some predictor must have a weight of 5 on each side")
  fit <- bart(x, y, weights = rep(c(1, 0.7), c(12, 8)), ndpost = 5, nskip = 0, progress = FALSE)
  expect_equal(dim(fit$yhat.train), c(5L, 20L))
})
