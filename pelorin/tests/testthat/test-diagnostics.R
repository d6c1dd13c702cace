rhat <- pelorin:::rhat
ess_bulk <- pelorin:::ess_bulk
ess_tail <- pelorin:::ess_tail
mcse_mean <- pelorin:::mcse_mean
mcse_quantile <- pelorin:::mcse_quantile

ar1 <- function(n, phi) {
  x <- numeric(n)
  x[1] <- rnorm(1, sd = 1 / sqrt(1 - phi^2))
  for (i in 2:n) x[i] <- phi * x[i - 1] + rnorm(1)
  x
}

draw_sets <- local({
  set.seed(11)
  list(
    "iid normal chains" = matrix(rnorm(4 * 500), 500, 4),
    "two chains with different means" = cbind(rnorm(300), rnorm(300, mean = 3)),
    "two chains with different spreads" = cbind(rnorm(400), rnorm(400, sd = 3)),
    "one AR(1) chain" = matrix(ar1(4000, 0.9)),
    "chains of odd length" = matrix(rnorm(3 * 201), 201, 3),
    "heavy-tailed chains" = matrix(rcauchy(2 * 500), 500, 2),
    # Antithetic chains end Geyer's sequence on a negative pair.
    "antithetic chains" = matrix(ar1(2 * 600, -0.6), 600, 2),
    "slowly mixing chains" = matrix(ar1(4 * 300, 0.98), 300, 4),
    "chains of five draws" = matrix(rnorm(4 * 5), 5, 4),
    "many tied draws" = matrix(rpois(2 * 400, 0.7), 400, 2)
  )
})

test_that("every diagnostic agrees with posterior's estimators", {
  skip_if_not_installed("posterior")
  # posterior warns where it caps the ESS of antithetic or very short chains.
  quietly <- function(value) suppressWarnings(value)
  for (name in names(draw_sets)) {
    x <- draw_sets[[name]]
    expect_equal(rhat(x), quietly(posterior::rhat(x)), tolerance = 1e-10, label = name)
    expect_equal(ess_bulk(x), quietly(posterior::ess_bulk(x)), tolerance = 1e-10, label = name)
    expect_equal(ess_tail(x), quietly(posterior::ess_tail(x)), tolerance = 1e-10, label = name)
    expect_equal(mcse_mean(x), quietly(posterior::mcse_mean(x)), tolerance = 1e-10, label = name)
  }
})

test_that("the diagnostics say what the draws are known to be", {
  iid <- draw_sets[["iid normal chains"]]
  expect_lt(rhat(iid), 1.01)
  expect_gt(ess_bulk(iid), 0.75 * 2000)
  expect_lt(ess_bulk(iid), 1.25 * 2000)
  expect_gt(ess_tail(iid), 0.6 * 2000)
  # On average over draw sets, the sd of a quantile of 2000 independent
  # standard normal draws, sqrt(p (1 - p) / 2000) / dnorm(qnorm(p))
  # (posterior's order statistics give 11% more at p = 0.025).
  for (prob in c(0.025, 0.5)) {
    reported <- replicate(100L, mcse_quantile(matrix(rnorm(2000), 500, 4), prob))
    expect_equal(mean(reported), sqrt(prob * (1 - prob) / 2000) / dnorm(qnorm(prob)), tolerance = 0.05,
                 label = prob)
  }

  # In slowly mixing chains the 2.5% and 97.5% quantiles' errors must still
  # match their sd across chains: the indicator of so rare an event hides the
  # slow mixing (its own ESS made the error 1.5 times too small here).
  set.seed(13)
  replicates <- replicate(200L, {
    x <- matrix(ar1(2000, 0.98), 1000, 2)
    c(stats::quantile(x, c(0.025, 0.975)), mcse_quantile(x, 0.025), mcse_quantile(x, 0.975))
  })
  ratios <- apply(replicates[1:2, ], 1L, stats::sd) / rowMeans(replicates[3:4, ])
  expect_true(all(ratios > 0.85 & ratios < 1.3), label = paste(round(ratios, 2), collapse = ", "))

  expect_gt(rhat(draw_sets[["two chains with different means"]]), 1.5)
  # Only the folded draws see chains that differ in spread alone.
  expect_gt(rhat(draw_sets[["two chains with different spreads"]]), 1.05)

  # An AR(1) chain with coefficient 0.9 is worth (1 - 0.9) / (1 + 0.9) of its
  # length in independent draws.
  chain <- draw_sets[["one AR(1) chain"]]
  expect_equal(ess_bulk(chain), 4000 * 0.1 / 1.9, tolerance = 0.3)
  standard_error <- sqrt(1 / (1 - 0.81) / 4000 * 1.9 / 0.1)
  expect_equal(mcse_mean(chain), standard_error, tolerance = 0.3)

  set.seed(12)
  stuck <- cbind(matrix(rnorm(3 * 200), 200, 3), 0.3)
  expect_gt(rhat(stuck), 1.2)
  expect_true(is.finite(ess_bulk(stuck)))
})

test_that("draws without a defined diagnostic give NA, and bad arguments an error", {
  undefined <- list("constant draws" = matrix(2, 100, 3),
                    "a missing draw" = replace(matrix(rnorm(200), 100, 2), 7, NA),
                    "an infinite draw" = replace(matrix(rnorm(200), 100, 2), 9, Inf),
                    "three draws per chain" = matrix(rnorm(6), 3, 2))
  for (name in names(undefined)) {
    x <- undefined[[name]]
    values <- c(rhat(x), ess_bulk(x), ess_tail(x), mcse_mean(x), mcse_quantile(x, 0.5))
    expect_identical(values, rep(NA_real_, 5), label = name)
  }
  expect_error(rhat("a"), "'draws' must be a numeric matrix")
  for (prob in list(0, 1, NA, c(0.1, 0.2), "0.5")) {
    expect_error(mcse_quantile(matrix(rnorm(40), 20), prob), "'prob' must be a single number")
  }
})
