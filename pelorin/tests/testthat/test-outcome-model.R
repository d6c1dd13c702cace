# outcome.model = bartOutcome(k, power, treatment.split): the outcome fit's BART prior.

test_that("the outcome's prior reaches its fit, and the default prior changes nothing", {
  set.seed(12)
  data <- data.frame(x = rnorm(100L))
  data$z <- rbinom(100L, 1L, pnorm(0.3 * data$x))
  data$y <- data$x + (1 + 2 * data$x) * data$z + rnorm(100L, sd = 0.5)
  fit <- function(...) {
    set.seed(30)
    allow_unmixed(pelorin(y ~ x, data, "z", zetaY = c(0, 0.5), zetaZ = 0, n.sim = 100L, n.burn.init = 50L,
                          n.burn.cell = 10L, n.thin = 1L, n.thread = 1L, benchmark = FALSE, ...))
  }
  omitted <- fit()
  expect_identical(fit(outcome.model = bartOutcome())$draws, omitted$draws)
  loose <- fit(outcome.model = bartOutcome(k = 1, power = 1))
  expect_false(isTRUE(all.equal(loose$draws, omitted$draws)))
  expect_output(print(summary(loose)), "outcome model: BART (k = 1, depth power 1)", fixed = TRUE)
  expect_output(print(summary(omitted)), "outcome model: BART\n", fixed = TRUE)
  expect_output(print(bartOutcome(k = 0.5)), "Outcome model: BART (k = 0.5, depth power 2)", fixed = TRUE)

  split <- fit(outcome.model = bartOutcome(treatment.split = 4))
  expect_false(isTRUE(all.equal(split$draws, omitted$draws)))
  expect_output(print(summary(split)), "outcome model: BART (k = 2, depth power 2, treatment's split weight 4)",
                fixed = TRUE)
})
