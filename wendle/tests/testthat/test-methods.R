test_that("predict() on kept trees gives the run's own test fits, for every chain", {
  set.seed(81)
  x <- uniformPredictors(150, 4)
  colnames(x) <- c("a", "b", "c", "d")
  test <- uniformPredictors(30, 4)
  colnames(test) <- colnames(x)
  cases <- list(list(y = friedman(cbind(x, x)) + rnorm(150), offset = NULL, nchain = 1),
                list(y = friedman(cbind(x, x)) + rnorm(150), offset = 4, nchain = 2),
                list(y = as.numeric(x[, 1] > 0.4), offset = NULL, nchain = 3))
  for (case in cases) {
    fit <- bart(x, case$y, test, ntree = 20, ndpost = 30, nskip = 20, offset = case$offset,
                nchain = case$nchain, keeptrees = TRUE)
    expect_equal(predict(fit, test), fit$yhat.test, tolerance = 1e-12)
    # A data frame's columns are matched by name.
    shuffled <- as.data.frame(test)[, 4:1]
    expect_equal(predict(fit, shuffled), fit$yhat.test, tolerance = 1e-12)
    expect_equal(predict(fit, test, offset = 1), fit$yhat.test - fit$test.offset + 1,
                 tolerance = 1e-12)
  }
  expect_equal(predict(fit, test, type = "response"), pnorm(fit$yhat.test), tolerance = 1e-12)
  expect_equal(fit$prob.test.mean, colMeans(pnorm(fit$yhat.test)))
  # The kept trees are plain R data: a saved fit predicts as well.
  file <- tempfile(fileext = ".rds")
  saveRDS(fit, file)
  expect_identical(predict(readRDS(file), test), predict(fit, test))
  unlink(file)
  expect_error(predict(bart(x, case$y, ntree = 5, ndpost = 5), test), "keeptrees = TRUE")
  # Named columns must be the training predictors', in any order; unnamed
  # ones are taken by position.
  renamed <- function(names) {
    structure(as.data.frame(test[, rep_len(1:4, length(names))]), names = names)
  }
  namings <- list(list(test[, 1:3], "lacks the training predictor 'd'$"),
                list(renamed(c("a", "b", "C", "D")), "lacks the training predictors 'c', 'd'"),
                list(cbind(test, e = 1), "has column 'e' that the fit was not trained on"),
                list(renamed(c("a", "b", "c", "d", "a")), "names 'a' more than once"),
                list(unname(test[, 1:3]), "must have the 4 columns"))
  for (naming in namings) expect_error(predict(fit, naming[[1]]), naming[[2]])
  expect_equal(predict(fit, unname(test)), fit$yhat.test, tolerance = 1e-12)
  unnamed <- bart(unname(x), case$y, unname(test), ntree = 5, ndpost = 5, keeptrees = TRUE)
  expect_equal(predict(unnamed, as.data.frame(test)), unnamed$yhat.test, tolerance = 1e-12)
  broken <- fit
  broken$trees$chains[[1]]$right[1] <- 1e6L
  expect_error(predict(broken, test), "the fit's kept trees are malformed")
})

test_that("chains have their own streams: reproducible, distinct, and alike on any thread count", {
  set.seed(82)
  x <- uniformPredictors(200, 3)
  y <- 2 * x[, 1] + rnorm(200)
  run <- function(nthread) {
    set.seed(4)
    bart(x, y, ntree = 20, ndpost = 200, nskip = 100, nchain = 3, nthread = nthread)
  }
  one <- run(1)
  three <- run(3)
  expect_identical(one$yhat.train, three$yhat.train)
  expect_identical(one$sigma, three$sigma)
  expect_equal(dim(one$yhat.train), c(600L, 200L))
  sigma <- matrix(one$sigma, 200, 3)
  expect_false(any(sigma[, 1] == sigma[, 2]))
  # Well mixed chains of the same posterior.
  rhat <- summary(one)$convergence$Rhat
  expect_lt(rhat, 1.1)
  expect_lt(abs(mean(sigma[, 1]) - mean(sigma[, 3])), 0.15)
})

test_that("a chain's generator is R's L'Ecuyer-CMRG stream, uniform and normal", {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  set.seed(86)
  seeds <- wendle:::chainSeeds(3)
  RNGkind("L'Ecuyer-CMRG", "Inversion")
  for (chain in 1:3) {
    draws <- wendle:::chainDraws(seeds[, chain], 5000)
    assign(".Random.seed", c(10407L, seeds[, chain]), envir = globalenv())
    expect_identical(draws[, 1], runif(5000))
    expect_identical(draws[, 2], rnorm(5000))
    if (chain > 1)
      expect_identical(seeds[, chain], parallel::nextRNGStream(c(10407L, seeds[, chain - 1]))[-1])
  }
})

test_that("R-hat is near 1 for chains of one distribution and large when they disagree", {
  set.seed(83)
  same <- matrix(rnorm(4000), 1000, 4)
  expect_lt(abs(wendle:::rankNormalizedRhat(same) - 1), 0.01)
  drifting <- same + rep(c(0, 0, 0, 3), each = 1000)
  expect_gt(wendle:::rankNormalizedRhat(drifting), 1.3)
  # Only the folded draws see chains that differ in spread alone.
  wider <- same * rep(c(1, 1, 1, 3), each = 1000)
  expect_gt(wendle:::rankNormalizedRhat(wider), 1.05)
  expect_identical(wendle:::rankNormalizedRhat(matrix(rnorm(6), 3, 2)), NA_real_)
  expect_identical(wendle:::rankNormalizedRhat(matrix(1, 50, 2)), NA_real_)
})

test_that("R-hat is posterior's, as pelorin reports it", {
  skip_if_not_installed("posterior")
  set.seed(87)
  draws <- list(same = matrix(rnorm(4000), 1000, 4), apart = cbind(rnorm(300), rnorm(300, 0.5)),
                odd = matrix(rexp(3 * 201), 201, 3), ties = matrix(rpois(800, 0.5), 400, 2))
  for (name in names(draws))
    expect_equal(wendle:::rankNormalizedRhat(draws[[name]]), posterior::rhat(draws[[name]]), tolerance = 1e-12,
                 label = name)
})

test_that("inclusion proportions share each draw's splits and find the predictors in use", {
  set.seed(84)
  x <- uniformPredictors(300, 5)
  y <- 3 * x[, 2] + rnorm(300, sd = 0.3)
  fit <- bart(x, y, ntree = 20, ndpost = 100, nskip = 100)
  expect_equal(rowSums(fit$varprob), rep(1, 100))
  expect_equal(fit$varprob, fit$varcount / rowSums(fit$varcount))
  expect_identical(names(which.max(fit$varprob.mean)), "x2")
  expect_equal(fit$varcount.mean, colMeans(fit$varcount))
})

test_that("print() is short, summary() reports the run, plot() draws both panels", {
  set.seed(85)
  x <- uniformPredictors(2000, 3)
  y <- x[, 1] + rnorm(2000)
  fit <- bart(x, y, ntree = 10, ndpost = 100, nskip = 20, nchain = 2)
  printed <- capture.output(print(fit))
  expect_lt(length(printed), 10)
  expect_match(printed[1], "continuous response")
  expect_true(any(grepl("sigma: posterior mean .* R-hat", printed)))
  s <- summary(fit)
  expect_equal(s$fit[["RMSE"]], sqrt(mean((fit$yhat.train.mean - y)^2)))
  expect_equal(s$convergence$mean, mean(fit$sigma))
  expect_identical(s$nchain, 2)
  expect_match(paste(capture.output(print(s)), collapse = "\n"), "Variable inclusion")

  binary <- bart(x, as.numeric(y > 0.5), ntree = 10, ndpost = 20, nskip = 20)
  expect_match(capture.output(print(binary))[1], "binary \\(probit\\) response")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit))
  expect_silent(plot(binary))
  expect_error(plot(binary, which = "sigma"), "a probit fit has no sigma")
})
