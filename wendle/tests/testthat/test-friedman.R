# Friedman's function with noise sd 1 and ten uniform predictors, five of them
# idle. At n = 1000 with 200 trees the test RMSE of BART's posterior mean lies
# between 0.6 and 0.8 from one data set to the next (bench/bart.R prints ours
# beside a peer's on the same data). With 200 trees sigma's posterior sits
# somewhat below 1 at that size (the trees take up a little noise), so sigma
# is checked on a larger sample with fewer trees.
friedmanData <- function(n, numTest = 500) {
  x <- uniformPredictors(n, 10)
  test <- uniformPredictors(numTest, 10)
  list(x = x, y = friedman(x) + rnorm(n), test = test, truth = friedman(test))
}

rmse <- function(estimate, truth) sqrt(mean((estimate - truth)^2))

test_that("the fit of Friedman's function is accurate and its 90% intervals cover about 90%", {
  set.seed(31)
  data <- friedmanData(1000)
  fit <- bart(data$x, data$y, data$test, ntree = 200, ndpost = 1000, nskip = 100)
  expect_lt(rmse(fit$yhat.test.mean, data$truth), 0.9)
  low <- apply(fit$yhat.test, 2, quantile, 0.05)
  high <- apply(fit$yhat.test, 2, quantile, 0.95)
  # Test points' errors are correlated, so the share varies between data
  # sets: from 0.86 to 0.97 over eleven of them.
  covered <- mean(low < data$truth & data$truth < high)
  expect_gt(covered, 0.8)
  expect_lt(covered, 0.99)
})

test_that("sigma's posterior covers the noise level", {
  set.seed(32)
  data <- friedmanData(2000)
  fit <- bart(data$x, data$y, data$test, ntree = 100, ndpost = 500, nskip = 200)
  expect_lt(rmse(fit$yhat.test.mean, data$truth), 0.75)
  interval <- quantile(fit$sigma, c(0.025, 0.975), names = FALSE)
  expect_lt(interval[1], 1)
  expect_gt(interval[2], 1)
  expect_lt(abs(median(fit$sigma) - 1), 0.06)
})
