# The covariates as confounders: partial R2 with the outcome and with the
# treatment's latent index, and the binary U that matches them.

strengths_of <- function(formula, data, treatment, confounder.prob = 0.5, standardize = TRUE) {
  ns <- asNamespace("pelorin")
  frame <- ns$analysis_frame(formula, data, treatment, na.omit)
  ns$covariate_strengths(ns$analysis_design(frame, standardize), confounder.prob)
}

# A rare covariate equally common in both arms, a common one that drives the
# treatment, and a three-level factor.
confounded_data <- function(n = 4000L) {
  state <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(state)) assign(".Random.seed", state, globalenv()))
  set.seed(31)
  data <- data.frame(rare = rbinom(n, 1L, 0.06), common = rbinom(n, 1L, 0.4),
                     age = rnorm(n, 30, 5), site = factor(sample(c("a", "b", "c"), n, TRUE)))
  latent <- -0.3 + 0.8 * data$common + 0.03 * (data$age - 30) + 0.4 * (data$site == "c") + rnorm(n)
  data$treated <- as.numeric(latent > 0)
  data$y <- 2 * data$treated - 3 * data$rare + 1.5 * data$common + 0.1 * data$age + (data$site == "b") +
    rnorm(n, sd = 2)
  data
}

test_that("each term's partial R2 is its share of the outcome regression and of the probit's latent index", {
  data <- confounded_data()
  s <- strengths_of(y ~ rare + common + age + site, data, "treated")$table
  expect_identical(s$covariate, c("rare", "common", "age", "site"))
  full <- lm(y ~ rare + common + age + site + treated, data)
  t <- summary(full)$coefficients[c("rare", "common", "age"), "t value"]
  expect_equal(s$r2.outcome[1:3], unname(t^2 / (t^2 + full$df.residual)))
  # The factor is one group: its partial R2 from the F test of all its levels.
  without_site <- lm(y ~ rare + common + age + treated, data)
  expect_equal(s$r2.outcome[4L], 1 - deviance(full) / deviance(without_site))
  probit <- coef(glm(treated ~ rare + common + age + site, binomial(link = "probit"), data))
  residual_variance <- function(term, others) mean(residuals(lm(reformulate(others, term), data))^2)
  v <- c(probit[["rare"]]^2 * residual_variance("rare", c("common", "age", "site")),
         probit[["common"]]^2 * residual_variance("common", c("rare", "age", "site")))
  expect_equal(s$r2.treatment[1:2], v / (1 + v), tolerance = 1e-6)
  index <- model.matrix(~ site, data)[, -1L] %*% probit[c("siteb", "sitec")]
  v_site <- mean(residuals(lm(index ~ rare + common + age, data))^2)
  expect_equal(s$r2.treatment[4L], v_site / (1 + v_site), tolerance = 1e-6)
})

test_that("the matching U explains what the covariate explains, and a rare balanced covariate lies near zetaZ = 0", {
  data <- confounded_data()
  for (p in c(0.5, 0.2)) {
    strengths <- strengths_of(y ~ rare + common + age + site, data, "treated", confounder.prob = p)
    s <- strengths$table
    scale <- strengths$scale
    # Back from the grid's coordinates to partial R2 gives the covariate's own.
    back <- asNamespace("pelorin")$confounder_r2(s$zetaY, s$zetaZ, scale)
    expect_equal(back$outcome, s$r2.outcome, info = p)
    expect_equal(back$treatment, s$r2.treatment, info = p)
    k <- which(s$covariate == "common")
    expect_lt(s$zetaZ[s$covariate == "rare"], 0.15)
    expect_gt(s$zetaZ[k], 0.5)
  }
  # In sd of the outcome, or in its own units.
  standard <- strengths_of(y ~ rare + common + age + site, data, "treated")$table
  raw <- strengths_of(y ~ rare + common + age + site, data, "treated", standardize = FALSE)$table
  expect_equal(raw$zetaY, standard$zetaY * sd(data$y))
  expect_equal(raw$zetaZ, standard$zetaZ)
})

test_that("a benchmark's sign and direction follow the bias its omission causes", {
  data <- confounded_data()
  s <- strengths_of(y ~ rare + common + age + site, data, "treated")$table
  effect <- coef(lm(y ~ rare + common + age + site + treated, data))[["treated"]]
  for (term in c("rare", "common", "age", "site")) {
    others <- setdiff(c("rare", "common", "age", "site"), term)
    bias <- coef(lm(reformulate(c(others, "treated"), "y"), data))[["treated"]] - effect
    row <- s[s$covariate == term, ]
    expect_identical(sign(row$zetaY), sign(bias), info = term)
    expect_identical(row$direction, if (sign(bias) == sign(effect)) "weakens" else "strengthens", info = term)
  }
  # The common covariate raises both the treatment and the outcome: leaving it
  # out inflates the effect.
  expect_identical(s$direction[s$covariate == "common"], "weakens")
})

test_that("benchmarks are the strongest terms by default, at every multiple that can be placed", {
  data <- confounded_data()
  strengths <- strengths_of(y ~ rare + common + age + site, data, "treated")
  ns <- asNamespace("pelorin")
  limits <- list(zetaY = 100, zetaZ = 10)
  chosen <- ns$benchmark_table(strengths, NULL, 1, limits)$table
  expect_identical(chosen$covariate, strengths$table$covariate[order(-strengths$table$strength)][1:3])
  placed <- ns$benchmark_table(strengths, "common", c(1, 2, 20), limits)
  common <- strengths$table[strengths$table$covariate == "common", ]
  expect_equal(placed$table$multiple, c(1, 2))
  expect_equal(placed$table$r2.outcome, c(1, 2) * common$r2.outcome)
  expect_equal(placed$table$zetaZ[1L], common$zetaZ)
  # Twenty times its partial R2 with the treatment would exceed 1.
  expect_equal(placed$dropped$multiple, 20)
  expect_equal(nrow(ns$benchmark_table(strengths, FALSE, 1, limits)$table), 0L)
})

test_that("benchmarks' cells have chains of their own: the grid's draws do not depend on them", {
  data <- interface_data(60L)
  run <- function(...) {
    allow_unmixed(pelorin(outcome ~ age + group + flag, data, "treated", n.sim = 30L, n.burn.init = 30L, n.burn.cell = 5L,
                          n.thin = 1L, zetaY = c(-1, 0, 1), zetaZ = c(0, 1), ...))
  }
  set.seed(12)
  fit <- run(n.thread = 2L, benchmark = c("flag", "group"), multiples = 1:2)
  after <- runif(1L)
  b <- fit$benchmarks
  expect_identical(unique(b$covariate), c("flag", "group"))
  expect_equal(nrow(b), 4L)
  k <- which(b$covariate == "group" & b$multiple == 2)
  expect_equal(b$estimate[k], mean(fit$confounding$draws[, k]))
  expect_equal(suppressWarnings(summary(fit))$benchmarks$estimate, b$estimate)
  set.seed(12)
  expect_identical(run(n.thread = 1L, benchmark = c("flag", "group"), multiples = 1:2)$confounding$draws,
                   fit$confounding$draws)
  # Without benchmarks the grid's draws are the same, and the session's
  # stream is left where it was.
  set.seed(12)
  alone <- run(n.thread = 2L, benchmark = FALSE)
  expect_identical(alone$draws, fit$draws)
  expect_identical(runif(1L), after)
})
