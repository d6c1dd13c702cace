# A probit model with known coefficients on three of five normal predictors.
probitData <- function(n, numTest = 1000) {
  beta <- c(-0.3, 1.2, -0.8, 0.6, 0, 0)
  x <- matrix(rnorm(n * 5), n, 5)
  test <- matrix(rnorm(numTest * 5), numTest, 5)
  list(x = x, y = as.numeric(runif(n) < pnorm(drop(cbind(1, x) %*% beta))), test = test,
       truth = pnorm(drop(cbind(1, test) %*% beta)))
}

test_that("posterior mean probabilities are calibrated, whatever offset the trees must undo", {
  set.seed(41)
  data <- probitData(1000)
  # With an offset of 3 or -4 the trees must move every latent mean by as
  # much, so that the latent draws start far in a tail.
  for (offset in list(NULL, 3, -4)) {
    fit <- bart(data$x, data$y, data$test, ntree = 50, ndpost = 500, nskip = 200,
                offset = offset)
    expect_true(all(is.finite(fit$yhat.train)) && all(is.finite(fit$yhat.test)))
    estimate <- fit$prob.test.mean
    fifths <- cut(estimate, quantile(estimate, 0:5 / 5), include.lowest = TRUE)
    expectWithin(tapply(estimate, fifths, mean), tapply(data$truth, fifths, mean), 0.1)
    expect_lt(mean(abs(estimate - data$truth)), 0.09)
  }
})

test_that("the latent draws invert R's own normal tail at two uniforms each", {
  # The draw above b from uniforms u1, u2 is -qnorm(u pnorm(-b)) with u the
  # first's top 27 bits refined by the second: the same in R, lane for lane,
  # across the central quantile, both tails and the far one, and the last
  # lanes of an odd count.
  set.seed(12)
  bounds <- rep_len(c(-5, -1, 0, 0.7, 2, 6, 15, 30), 1001)
  state <- .Random.seed
  draws <- wendle:::normalAbove(length(bounds), bounds)
  assign(".Random.seed", state, envir = globalenv())
  u <- runif(2 * length(bounds))
  fine <- (floor(2^27 * u[c(TRUE, FALSE)]) + u[c(FALSE, TRUE)]) / 2^27
  expected <- pmax(-qnorm(fine * pnorm(bounds, lower.tail = FALSE)), bounds)
  expect_lt(max(abs(draws - expected) / pmax(1, abs(expected))), 1e-13)
})

test_that("the latent draws' truncated normal is right close to and far from the bound", {
  set.seed(42)
  # All bounds in one run, as the latent draws mix them: inverted together,
  # four at a time, with the ones inversion cannot reach (40) among them.
  bounds <- c(-2, 0, 0.5, 3, 8, 40)
  all_draws <- wendle:::normalAbove(20000 * length(bounds), bounds)
  for (k in seq_along(bounds)) {
    bound <- bounds[k]
    draws <- all_draws[seq(k, length(all_draws), by = length(bounds))]
    expect_true(all(is.finite(draws)) && all(draws > bound))
    # The conditional distribution function, from upper tails so that it
    # stays exact far out.
    tail <- function(x) pnorm(x, lower.tail = FALSE, log.p = TRUE)
    cdf <- function(x) -expm1(tail(x) - tail(bound))
    sorted <- sort(draws)
    gap <- max(abs(cdf(sorted) - seq_along(sorted) / length(sorted)))
    expect_lt(gap, 0.02)
  }
})
