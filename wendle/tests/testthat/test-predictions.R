test_that("test rows equal to training rows get the training fits, however many there are", {
  set.seed(51)
  x <- uniformPredictors(100, 3)
  y <- friedman(cbind(x, x)) + rnorm(100)
  # Few test rows keep every tree's leaves between draws; 200 trees over
  # 42000 rows are too many for that and are descended afresh every time.
  for (case in list(list(ntree = 10, copies = 1), list(ntree = 200, copies = 420))) {
    rows <- rep(seq_len(100), case$copies)
    fit <- bart(x, y, x[rows, ], ntree = case$ntree, ndpost = 5, nskip = 20)
    expect_equal(fit$yhat.test, fit$yhat.train[, rows], tolerance = 1e-12)
  }
})

test_that("the training fits agree with the trees' own at every width of the trees' orders", {
  # From 2^16 rows a tree keeps its order of the rows in 3 bytes an index;
  # the training fits come through that order, the test rows' by descending
  # the trees.
  for (n in c(2000, 70000)) {
    set.seed(52)
    x <- uniformPredictors(n, 5)
    y <- friedman(x) + rnorm(n)
    rows <- c(1:3, sample(n, 500), n - 2:0)
    fit <- bart(x, y, x[rows, ], ntree = 20, ndpost = 3, nskip = 30)
    expect_equal(fit$yhat.test, fit$yhat.train[, rows], tolerance = 1e-12, info = paste("n =", n))
  }
})
