# What a binary confounder of given strengths can be: its partial R2 given the
# treatment and the covariates, and the cells no such confounder can produce.

# Data with a real U: the treatment a probit in x and zetaZ U, the outcome
# linear in x and z plus zetaY U and noise of sd sigma.
with_real_confounder <- function(zetaY, zetaZ, p = 0.5, n = 40000L, sigma = 1) {
  x <- cbind(rnorm(n), rbinom(n, 1L, 0.3))
  u <- rbinom(n, 1L, p)
  latent <- -0.2 + 0.6 * x[, 1] - 0.5 * x[, 2] + zetaZ * u + rnorm(n)
  z <- as.numeric(latent > 0)
  y <- 1 + x[, 1] - 0.5 * x[, 2] + 0.7 * z + zetaY * u + rnorm(n, sd = sigma)
  list(x = x, u = u, z = z, y = y, latent = latent)
}

# The scale the package reads from the observed data alone.
observed_scale <- function(data, p) {
  ns <- asNamespace("pelorin")
  s <- summary(lm(data$y ~ data$x + data$z))$sigma
  propensity <- fitted(glm(data$z ~ data$x, family = binomial(link = "probit")))
  ns$confounder_scale(s, p, propensity, data$z, binary = FALSE)
}

partial_r2 <- function(response, others, u) {
  without <- sum(residuals(lm(response ~ others))^2)
  with <- sum(residuals(lm(response ~ others + u))^2)
  (without - with) / without
}

test_that("a cell's partial R2 is that of a real binary confounder of its strengths", {
  ns <- asNamespace("pelorin")
  set.seed(21)
  # The simulated partial R2 of a weak U varies by about 4% of itself between
  # samples of this size, of a strong one by about 1%.
  cells <- data.frame(zetaY = c(0.5, 1, 1.5, 1, 1.5), zetaZ = c(0.5, 1, 1, 2, 1), p = c(0.5, 0.5, 0.5, 0.5, 0.2),
                      tolerance = c(0.12, 0.05, 0.05, 0.05, 0.05))
  for (k in seq_len(nrow(cells))) {
    cell <- cells[k, ]
    data <- with_real_confounder(cell$zetaY, cell$zetaZ, cell$p)
    r2 <- ns$confounder_r2(cell$zetaY, cell$zetaZ, observed_scale(data, cell$p))
    label <- sprintf("(%s, %s), p = %s", cell$zetaY, cell$zetaZ, cell$p)
    expect_equal(r2$outcome, partial_r2(data$y, cbind(data$x, data$z), data$u), tolerance = cell$tolerance,
                 label = label)
    expect_equal(r2$treatment, partial_r2(data$latent, data$x, data$u), tolerance = cell$tolerance, label = label)
  }
})

test_that("U's variance given the treatment is p(1 - p) at zetaZ = 0 and shrinks as zetaZ grows", {
  ns <- asNamespace("pelorin")
  set.seed(22)
  data <- with_real_confounder(1, 1.5, n = 20000L)
  scale <- observed_scale(data, 0.5)
  variance <- ns$variance_given_treatment(c(0, 0.5, 1, 1.5, 3), scale)
  expect_equal(variance[1L], 0.25)
  expect_true(all(diff(variance) < 0))
  # At the true zetaZ, the variance of U around its probability given z and x.
  exact <- function(u, z, x) {
    treated <- pnorm(-0.2 + 0.6 * x[, 1] - 0.5 * x[, 2] + 1.5)
    control <- pnorm(-0.2 + 0.6 * x[, 1] - 0.5 * x[, 2])
    probability <- ifelse(z == 1, 0.5 * treated / (0.5 * treated + 0.5 * control),
                          0.5 * (1 - treated) / (0.5 * (1 - treated) + 0.5 * (1 - control)))
    mean(probability * (1 - probability))
  }
  expect_equal(variance[4L], exact(data$u, data$z, data$x), tolerance = 0.03)
  # The bound is where U would take all the residual variance; it widens with zetaZ.
  bound <- ns$zetaY_bound(c(0, 1.5), scale)
  expect_equal(bound[1L], scale$residual.sd / 0.5)
  expect_gt(bound[2L], bound[1L])
  expect_equal(ns$confounder_r2(bound, c(0, 1.5), scale)$outcome, c(1, 1))
  # A binary outcome's latent scale has no bound.
  binary <- ns$confounder_scale(1, 0.5, scale$propensity, data$z, binary = TRUE)
  expect_identical(ns$zetaY_bound(c(0, 1), binary), c(Inf, Inf))
  expect_equal(ns$confounder_r2(2, 0, binary)$outcome, 1 / 2)
})

test_that("coordinates and partial R2 are each other's inverse", {
  ns <- asNamespace("pelorin")
  set.seed(23)
  data <- with_real_confounder(1, 1, n = 5000L)
  for (binary in c(FALSE, TRUE)) {
    scale <- ns$confounder_scale(if (binary) 1 else 0.9, 0.3, fitted(glm(data$z ~ data$x, binomial("probit"))),
                                 data$z, binary)
    cells <- ns$confounder_coordinates(c(0.05, 0.3, 0.8), c(0.02, 0.2, 0.6), scale, sign = c(1, -1, 1))
    back <- ns$confounder_r2(cells$zetaY, cells$zetaZ, scale)
    expect_equal(back$outcome, c(0.05, 0.3, 0.8), info = binary)
    expect_equal(back$treatment, c(0.02, 0.2, 0.6), info = binary)
    expect_equal(sign(cells$zetaY), c(1, -1, 1))
  }
})

test_that("a default grid stays inside the bound and the limits; an explicit one beyond it is marked and hatched", {
  data <- interface_data(200L)
  # A default grid's zetaY, for an outcome and treatment, with the bound that applies.
  default_grid <- function(formula, data, treatment) {
    inputs <- interface_arguments(formula, data, treatment)
    list(zetaY = inputs$grid$zetaY, bound = min(asNamespace("pelorin")$zetaY_bound(inputs$grid$zetaZ,
                                                                                     inputs$strengths$scale)))
  }
  continuous <- default_grid(outcome ~ age + group + flag, data, "treated")
  expect_lte(max(abs(continuous$zetaY)), 0.7 * continuous$bound)
  # An outcome of three events, and a covariate that all but separates the
  # treatment, once gave zetaY of thousands.
  rare <- transform(data, event = as.numeric(seq_len(200L) %in% c(3L, 50L, 120L)))
  expect_lte(max(abs(default_grid(event ~ age + flag, rare, "treated")$zetaY)), 10)
  separating <- transform(data, marker = treated * 10 + rnorm(200L, sd = 0.01))
  separated <- suppressWarnings(default_grid(outcome ~ age + marker, separating, "treated"))
  expect_lte(max(abs(separated$zetaY)), 0.7 * separated$bound)

  set.seed(8)
  bound <- continuous$bound
  fit <- suppressWarnings(pelorin(outcome ~ age + group + flag, data, "treated", zetaY = c(-2, -0.5, 0, 0.5, 2) * bound,
                                  zetaZ = c(0, 1), n.sim = 60L, n.burn.init = 20L, n.burn.cell = 5L, n.thread = 2L,
                                  progress = FALSE))
  cells <- as.data.frame(fit)
  expect_identical(cells$feasible, abs(cells$zetaY) < cells$zetaY.bound)
  expect_identical(cells$feasible, rep(c(FALSE, TRUE, TRUE, TRUE, FALSE), 2L))
  s <- suppressWarnings(summary(fit))
  # Both columns reach beyond the bound, so a threshold not reached lies beyond it.
  expect_identical(s$thresholds$significance.beyond.bound, is.na(s$thresholds$significance))
  expect_identical(s$thresholds$zero.beyond.bound, is.na(s$thresholds$zero))
  expect_output(print(s), "Cells with \\|zetaY\\| beyond")
  # The tables for a paper read them as summary() does.
  expect_true(any(grepl("& beyond the bound", toLatex(s), fixed = TRUE)))
  expect_true(any(grepl("<td>beyond the bound</td>", toHTML(s), fixed = TRUE)))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  png(file)
  drawn <- plot(fit)
  dev.off()
  # No threshold contour enters the hatched part.
  inside <- function(lines) all(abs(c(0, unlist(lapply(lines, `[[`, "y")))) <= 0.5 * bound + 1e-9)
  expect_true(inside(drawn$zero) && inside(drawn$significance))
  skip_if_not_installed("ggplot2")
  expect_match(ggplot2::autoplot(fit)$labels$caption, "beyond what a binary confounder")
})
