test_that("the same seed gives bit-identical draws, continuous and binary", {
  set.seed(11)
  x <- uniformPredictors(80, 3)
  responses <- list(continuous = x[, 1] + rnorm(80), binary = as.numeric(x[, 2] > 0.5))
  for (y in responses) {
    fits <- lapply(1:2, function(i) {
      set.seed(5)
      fit <- bart(x, y, x[1:7, ], ntree = 10, ndpost = 20, nskip = 10)
      fit$elapsed <- NULL  # the run's duration is all that may differ
      fit
    })
    expect_identical(fits[[1]], fits[[2]])
  }
})

test_that("thinning keeps one draw in every keepevery iterations", {
  set.seed(3)
  x <- uniformPredictors(50, 2)
  y <- rnorm(50)
  set.seed(8)
  every <- bart(x, y, ntree = 5, ndpost = 12, nskip = 4, keepevery = 1)
  set.seed(8)
  thinned <- bart(x, y, ntree = 5, ndpost = 4, nskip = 4, keepevery = 3)
  expect_equal(dim(thinned$yhat.train), c(4L, 50L))
  expect_length(thinned$sigma, 4)
  # The chains are the same; the thinned one keeps iterations 3, 6, 9, 12.
  expect_identical(thinned$yhat.train, every$yhat.train[c(3, 6, 9, 12), ])
  expect_identical(thinned$sigma, every$sigma[c(3, 6, 9, 12)])
})
