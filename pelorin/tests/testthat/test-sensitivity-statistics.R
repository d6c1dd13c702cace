# Whether the analysis tells the truth on data with a known answer.

fit_cell_draws <- function(y, z, x, zetaY, zetaZ, treatmentModel, seed) {
  set.seed(seed)
  control <- list(n.sim = 400L, n.burn.init = 400L, n.burn.cell = 200L, n.thin = 1L,
                  n.thread = 4L)
  .Call(pelorin:::pelorin_fitSensitivityAnalysis, y, z, x, cbind(x, 1 - z), zetaY, zetaZ, 0.5,
        "ATE", treatmentModel, control, FALSE)$sens.coef
}

covers <- function(draws, truth) {
  interval <- quantile(draws, c(0.025, 0.975))
  interval[[1]] <= truth && truth <= interval[[2]]
}

normal_probit <- structure(list(family = "normal", scale = rep(2.5, 3)), class = "probitTreatmentModel")

test_that("the cell at a hidden confounder's true effects covers the ATE that hiding it biases", {
  set.seed(7)
  n <- 500
  x <- matrix(rnorm(2 * n), n, 2)
  u <- rbinom(n, 1, 0.5)
  zetaY <- 2
  zetaZ <- 1.5
  ate <- 1
  z <- as.double(rbinom(n, 1, pnorm(-0.75 + 0.5 * x[, 1] + zetaZ * u)))
  y <- x[, 1] + 0.5 * x[, 2] + ate * z + zetaY * u + rnorm(n, sd = 0.5)

  draws <- fit_cell_draws(y, z, x, c(0, zetaY), c(0, zetaZ), normal_probit, seed = 11)
  # U raises both the outcome and the chance of treatment, so ignoring it
  # overstates the effect.
  expect_gt(quantile(draws[, 1, 1], 0.025), ate)
  expect_true(covers(draws[, 2, 2], ate))
})

test_that("without a confounder every treatment model's first cell covers the ATE", {
  set.seed(1)
  n <- 500
  x <- matrix(rnorm(2 * n), n, 2)
  z <- as.double(rbinom(n, 1, pnorm(0.5 * x[, 1] - 0.3 * x[, 2])))
  ate <- 1.5
  y <- x[, 1] + 0.5 * x[, 2] + ate * z + rnorm(n, sd = 0.5)
  models <- list(
    probitEM = structure(list(maxIter = 30L), class = "probitEMTreatmentModel"),
    probit = normal_probit,
    bart = structure(list(k = 2, ntree = 50L, keepevery = 1L), class = "bartTreatmentModel"))
  for (name in names(models)) {
    draws <- fit_cell_draws(y, z, x, c(0, 1), c(0, 1), models[[name]], seed = 12)
    expect_true(covers(draws[, 1, 1], ate), label = name)
  }
})
