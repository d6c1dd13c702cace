# Binary outcomes: how they are recognised, what the engine is given, the
# ratio scales, and whether the analysis tells the truth.

binary_data <- function(n = 80L) {
  data <- interface_data(n)
  state <- get(".Random.seed", globalenv())
  on.exit(assign(".Random.seed", state, globalenv()))
  set.seed(23)
  data$low <- as.double(rbinom(n, 1L, pnorm(0.05 * (data$age - 30) + 0.4 * data$flag - 0.5 * data$treated)))
  data
}

test_that("0/1, logical and two-level factor outcomes are binary unless the user says otherwise", {
  code <- asNamespace("pelorin")$code_outcome
  cases <- list(
    list(c(0, 1, 1, 0), "auto", "binary", c(0, 1, 1, 0)),
    list(c(TRUE, FALSE, TRUE), "auto", "binary", c(1, 0, 1)),
    # The second level is the event, as glm() has it.
    list(factor(c("no", "yes", "no"), levels = c("no", "yes", "maybe")), "auto", "binary", c(0, 1, 0)),
    list(c(0, 1, 1, 0), "continuous", "continuous", c(0, 1, 1, 0)),
    list(c(3, 0, 7, 1), "auto", "continuous", c(3, 0, 7, 1)),
    list(c(1L, 0L, 1L), "binary", "binary", c(1, 0, 1)))
  for (case in cases) {
    coded <- code(case[[1L]], "y", case[[2L]])
    expect_identical(coded$kind, case[[3L]], info = deparse(case[[1L]]))
    expect_identical(coded$y, case[[4L]], info = deparse(case[[1L]]))
  }
  expect_identical(code(factor(c("no", "yes")), "y")$levels, c("no", "yes"))
})

test_that("outcomes that are neither continuous nor binary are refused", {
  code <- asNamespace("pelorin")$code_outcome
  survival <- structure(cbind(time = c(2, 5, 3), status = c(1, 0, 1)), class = "Surv")
  cases <- list(
    list(survival, "auto", "is a survival response (Surv())"),
    list(c("a", "b"), "auto", "must be a numeric vector (or, for a binary outcome"),
    list(factor(c("a", "b", "c")), "auto", "is not binary"),
    list(factor(c("a", "b")), "continuous", "is a factor, which cannot be a continuous outcome"),
    list(c(TRUE, FALSE), "continuous", "is logical, which cannot be a continuous outcome"),
    list(c(0, 0.5, 1), "binary", "is not binary"),
    list(matrix(c(0, 1, 1, 0), 2), "auto", "must be a vector, not a matrix"))
  for (case in cases) {
    expect_error(code(case[[1L]], "y", case[[2L]]), case[[3L]], fixed = TRUE, info = deparse(case[[1L]]))
  }
  data <- binary_data()
  expect_error(allow_unmixed(pelorin(low ~ age, data, "treated", outcome = "binary", zetaY = 0, zetaZ = 0,
                                     n.sim = 8L, n.burn.init = 0L)),
               NA)
  expect_error(pelorin(outcome ~ age, data, "treated", outcome = "binary"), "'outcome' is not binary")
  expect_error(pelorin(low ~ age, data, "treated", outcome = "ordinal"), "'outcome' must be one of")
})

test_that("the routine refuses an unknown outcome kind and a binary y that is not 0/1", {
  a <- interface_arguments(outcome ~ age, interface_data(), "treated")$arguments
  run <- function(y, outcome) {
    a$iterationControl$outcome <- outcome
    .Call(pelorin:::pelorin_fitSensitivityAnalysis, y, a$z, a$x, a$x_test, 0, 0, 0.5, "ATE",
          a$treatmentModel, a$iterationControl, FALSE)
  }
  expect_error(run(a$y, "ordinal"), "outcome in iteration control must be \"continuous\" or \"binary\"",
               fixed = TRUE)
  expect_error(run(a$y, NA_character_), "must be \"continuous\" or \"binary\"", fixed = TRUE)
  expect_error(run(a$y, "binary"), "a binary outcome y must hold only 0 and 1")
})

test_that("a binary outcome reaches the engine as 0/1 with zetaY and the grid on its probit scale", {
  data <- binary_data()
  setup <- interface_arguments(low ~ age + flag, data, "treated", zetaY = c(-1, 0, 2), zetaZ = c(0, 1))
  a <- setup$arguments
  expect_identical(a$y, data$low)
  expect_identical(a$iterationControl$outcome, "binary")
  expect_identical(a$zetaY, c(-1, 0, 2))
  probit <- glm(low ~ I((age - mean(age)) / (2 * sd(age))) + flag + treated, binomial(link = "probit"), data)
  expect_equal(setup$strengths$treatment.effect$estimate, coef(probit)[["treated"]], tolerance = 1e-6)

  # The default grid reaches twice past the probit effect's upper bound.
  grid <- interface_arguments(low ~ age + flag, data, "treated")$grid
  effect <- summary(probit)$coefficients["treated", ]
  expect_equal(grid$zetaY, rev(-grid$zetaY))
  expect_gte(max(grid$zetaY), 2 * (abs(effect[["Estimate"]]) + 2 * effect[["Std. Error"]]))
})

# A hidden binary U raises both the outcome and the chance of treatment.
confounded_binary <- function(seed, n = 600L) {
  set.seed(seed)
  u <- rbinom(n, 1L, 0.5)
  x1 <- rnorm(n)
  x2 <- rnorm(n)
  z <- rbinom(n, 1L, pnorm(-0.5 + 0.4 * x1 + 1.0 * u))
  latent <- -0.6 + 0.5 * x1 - 0.3 * x2 + 1.2 * u
  y <- rbinom(n, 1L, pnorm(latent + 0.4 * z))
  list(data = data.frame(y, z, x1, x2), risk.difference = mean(pnorm(latent + 0.4) - pnorm(latent)))
}

test_that("the cell at the hidden confounder's effects covers the true risk difference that ignoring U overstates", {
  simulation <- confounded_binary(2L)
  set.seed(5)
  fit <- allow_unmixed(pelorin(y ~ x1 + x2, simulation$data, "z", zetaY = c(0, 1.2), zetaZ = c(0, 1), n.sim = 200L,
                               n.burn.init = 300L, n.thread = 2L))
  cells <- as.data.frame(fit)
  truth <- simulation$risk.difference
  at_truth <- cells[cells$zetaY == 1.2 & cells$zetaZ == 1, ]
  unconfounded <- cells[cells$zetaY == 0 & cells$zetaZ == 0, ]
  expect_true(at_truth$lower <= truth && truth <= at_truth$upper)
  expect_gt(unconfounded$estimate, truth + 0.05)

  # The draws are differences of the two arms' risks, and the ratio scales
  # are those risks' ratio and odds ratio, draw by draw.
  treated <- fit$chains$mu1
  control <- fit$chains$mu0
  expect_equal(fit$draws, treated - control, tolerance = 1e-12)
  odds <- function(p) p / (1 - p)
  for (case in list(list("ratio", treated / control), list("odds ratio", odds(treated) / odds(control)))) {
    table <- as.data.frame(fit, scale = case[[1L]], level = 0.9)
    expect_equal(table$estimate, as.vector(apply(case[[2L]], 2:3, mean)), info = case[[1L]])
    expect_equal(table$lower, as.vector(apply(case[[2L]], 2:3, quantile, 0.05, names = FALSE)),
                 info = case[[1L]])
  }
})

test_that("without confounding the analysis agrees with a plain probit BART of the outcome on x and z", {
  set.seed(3)
  n <- 300L
  x <- cbind(x1 = rnorm(n), x2 = rnorm(n))
  z <- rbinom(n, 1L, pnorm(0.4 * x[, 1L]))
  y <- rbinom(n, 1L, pnorm(-0.3 + 0.6 * x[, 1L] - 0.4 * x[, 2L]^2 + 0.5 * z))
  fit <- allow_unmixed(pelorin(y ~ x1 + x2, data.frame(y, z, x), "z", zetaY = 0, zetaZ = 0, n.sim = 500L,
                               n.burn.init = 300L, n.thin = 2L, n.thread = 1L))
  plain <- wendle::bart(cbind(x, z), y, rbind(cbind(x, 1), cbind(x, 0)), ntree = 75, ndpost = 500,
                        nskip = 300, keepevery = 2)
  plain_draws <- rowMeans(pnorm(plain$yhat.test[, seq_len(n)])) - rowMeans(pnorm(plain$yhat.test[, n + seq_len(n)]))
  ours <- fit$draws[, 1L, 1L]
  # Monte Carlo errors from 20 batch means, which allow for the chains'
  # autocorrelation.
  batch_error <- function(draws) sd(colMeans(matrix(draws, ncol = 20L))) / sqrt(20)
  expect_lt(abs(mean(ours) - mean(plain_draws)), 4 * sqrt(batch_error(ours)^2 + batch_error(plain_draws)^2))
  expect_equal(sd(ours), sd(plain_draws), tolerance = 0.25)
})

test_that("a covariate that behaves like U is placed at its own probit coefficients", {
  # A balanced 0/1 covariate, independent of the others, is a binary U with
  # p = 1/2: one that moves only the outcome sits at its outcome probit
  # coefficient, one that moves only the treatment at its treatment probit's.
  set.seed(12)
  n <- 6000L
  data <- data.frame(outcome.u = rbinom(n, 1L, 0.5), treatment.u = rbinom(n, 1L, 0.5), age = rnorm(n))
  data$treated <- rbinom(n, 1L, pnorm(-0.2 + 0.6 * data$treatment.u + 0.3 * data$age))
  data$low <- rbinom(n, 1L, pnorm(-0.4 + 0.8 * data$outcome.u - 0.3 * data$age + 0.5 * data$treated))
  ns <- asNamespace("pelorin")
  frame <- ns$analysis_frame(low ~ outcome.u + treatment.u + age, data, "treated", na.omit)
  strengths <- ns$covariate_strengths(ns$analysis_design(frame, TRUE), 0.5)$table
  row <- function(name) strengths[strengths$covariate == name, ]
  outcome_probit <- coef(glm(low ~ outcome.u + treatment.u + age + treated, binomial(link = "probit"), data))
  treatment_probit <- coef(glm(treated ~ outcome.u + treatment.u + age, binomial(link = "probit"), data))
  expect_equal(abs(row("outcome.u")$zetaY), outcome_probit[["outcome.u"]], tolerance = 0.03)
  expect_lt(row("outcome.u")$zetaZ, 0.1)
  expect_equal(row("treatment.u")$zetaZ, treatment_probit[["treatment.u"]], tolerance = 0.03)
  expect_lt(abs(row("treatment.u")$zetaY), 0.1)
})

test_that("summary and plot put the thresholds at 1 on the ratio scales and refuse them for a continuous outcome", {
  zetaY <- c(-1, 0, 1, 2, 3)
  zetaZ <- c(0, 1)
  # Risks whose ratio falls from 1.5 by 0.25 per unit of zetaY: it is 1 at zetaY = 2.
  ratio <- outer(zetaY, zetaZ, function(y, z) 1.5 - 0.25 * y)
  control <- array(0.2, c(5L, 5L, 2L))
  treated <- control * rep(as.vector(ratio), each = 5L) * c(0.9, 0.95, 1, 1.05, 1.1)
  # One benchmark, at (0.5, 0.4), whose cell has a risk ratio of 1.2.
  confounding <- synthetic_result(function(y, z) y, zetaY, zetaZ)$confounding
  benchmark <- list(treated = matrix(0.24 * c(0.9, 0.95, 1, 1.05, 1.1)), control = matrix(0.2, 5L, 1L))
  confounding$draws <- benchmark$treated - benchmark$control
  confounding$risks <- benchmark
  fit <- asNamespace("pelorin")$new_pelorin(
    treated - control, zetaY, zetaZ, confounding, call = quote(pelorin(low ~ x, d, "z")),
    settings = list(estimand = "ATE", treatment.model = probitEMTreatment(), standardize = FALSE),
    data = list(outcome = "low", treatment = "z", n = 50L, n.treated = 20L, outcome.sd = 1,
                outcome.kind = "binary", outcome.levels = c("0", "1")),
    chains = list(mu1 = treated, mu0 = control))
  s <- summary(fit, scale = "ratio")
  expect_equal(s$thresholds$zero, c(2, 2))
  expect_identical(s$null, 1)
  expect_equal(s$benchmarks$estimate, 1.2)
  printed <- capture.output(print(s))
  expect_true(any(grepl("Effect: risk ratio of P(low = 1)", printed, fixed = TRUE)))
  expect_true(any(grepl("estimate crosses 1", printed, fixed = TRUE)))
  latex <- toLatex(fit, scale = "ratio")
  expect_true(any(grepl("interval contains 1 & $\\zeta_Y$ where the estimate is 1", latex, fixed = TRUE)))
  expect_true(any(grepl("Estimates: risk ratio of P(low = 1).", latex, fixed = TRUE)))
  pdf(NULL)
  on.exit(dev.off())
  drawn <- plot(fit, scale = "odds ratio")
  expect_gt(length(drawn$zero), 0L)

  continuous <- synthetic_result(function(y, z) y - z, c(-1, 0, 1), c(0, 1))
  expect_error(summary(continuous, scale = "ratio"), "needs a binary outcome")
  expect_error(as.data.frame(continuous, scale = "odds ratio"), "needs a binary outcome")
})

test_that("every treatment model and estimand, on threads and on a cluster, gives risks of the covered units", {
  data <- binary_data()
  covered <- list(ATE = rep(TRUE, nrow(data)), ATT = data$treated == 1, ATC = data$treated == 0)
  models <- list(probitEMTreatment(), probitTreatment("normal"), bartTreatment(ntree = 20L))
  for (model in models) {
    for (estimand in names(covered)) {
      set.seed(9)
      fit <- allow_unmixed(pelorin(low ~ age + flag, data, "treated", estimand = estimand, treatment.model = model,
                                   zetaY = c(0, 1), zetaZ = c(0, 1), n.sim = 20L, n.burn.init = 20L, n.burn.cell = 5L,
                                   n.thread = 2L))
      info <- paste(class(model)[1L], estimand)
      expect_true(all(fit$chains$mu1 > 0 & fit$chains$mu1 < 1), info = info)
      expect_true(all(fit$chains$mu0 > 0 & fit$chains$mu0 < 1), info = info)
      expect_equal(fit$draws, fit$chains$mu1 - fit$chains$mu0, tolerance = 1e-12, info = info)
    }
  }
  cluster <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cluster))
  set.seed(9)
  fit <- allow_unmixed(pelorin(low ~ age + flag, data, "treated", zetaY = c(0, 1, 2), zetaZ = c(0, 1), n.sim = 20L,
                               n.burn.init = 20L, n.burn.cell = 5L, n.thread = 1L, cluster = cluster))
  expect_identical(dim(fit$chains$mu1), c(20L, 3L, 2L))
  expect_equal(fit$draws, fit$chains$mu1 - fit$chains$mu0, tolerance = 1e-12)
})
