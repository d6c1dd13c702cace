glm_fit <- function(y, x, n = NULL, w = NULL, offset = NULL) {
  .Call(pelorin:::pelorin_glmFit, y, n, x, w, offset)
}

probit <- binomial(link = "probit")

# A design matrix without the attributes that model.matrix() adds.
design_of <- function(formula, data) {
  x <- model.matrix(formula, data)
  attr(x, "assign") <- NULL
  attr(x, "contrasts") <- NULL
  x
}

test_that("the fit agrees with glm() on real data, with trials, weights and an offset", {
  skip_if_not_installed("MASS")
  birthwt <- MASS::birthwt
  birthwt_formula <- smoke ~ age + lwt + factor(race) + ptl + ht + ui + ftv
  x <- design_of(birthwt_formula, birthwt)
  y <- as.double(birthwt$smoke)
  weights <- rep(c(1, 2, 0.5), length.out = nrow(birthwt))
  offset <- 0.0005 * (birthwt$bwt - mean(birthwt$bwt))

  esoph <- datasets::esoph
  esoph_x <- design_of(~ agegp + alcgp, esoph)
  trials <- as.double(esoph$ncases + esoph$ncontrols)
  # Observations without trials carry no weight and must not upset the fit.
  no_trials_x <- rbind(esoph_x, esoph_x[1:2, ])
  no_trials <- c(trials, 0, 0)

  cases <- list(
    list(name = "Bernoulli response",
         ours = glm_fit(y, x),
         theirs = glm(birthwt_formula, probit, birthwt)),
    # glm() would start from means that depend on the weights; ours do not.
    list(name = "prior weights",
         ours = glm_fit(y, x, w = weights),
         theirs = suppressWarnings(glm(birthwt_formula, probit, birthwt, weights = weights,
                                       mustart = (y + 0.5) / 2))),
    list(name = "offset",
         ours = glm_fit(y, x, offset = offset),
         theirs = glm(birthwt_formula, probit, birthwt, offset = offset)),
    list(name = "trials",
         ours = glm_fit(as.double(esoph$ncases), esoph_x, n = trials),
         theirs = glm(cbind(ncases, ncontrols) ~ agegp + alcgp, probit, esoph)),
    list(name = "trials, weights and offset",
         ours = glm_fit(as.double(esoph$ncases), esoph_x, n = trials,
                        w = rep(c(1, 2), length.out = nrow(esoph)), offset = 0.1 * esoph_x[, 2]),
         theirs = suppressWarnings(glm(cbind(ncases, ncontrols) ~ agegp + alcgp, probit, esoph,
                                       weights = rep(1:2, length.out = nrow(esoph)),
                                       offset = 0.1 * esoph_x[, 2],
                                       mustart = (esoph$ncases + 0.5) / (trials + 1)))),
    list(name = "observations without trials",
         ours = glm_fit(c(as.double(esoph$ncases), 0, 0), no_trials_x, n = no_trials),
         theirs = glm(cbind(ncases, ncontrols) ~ agegp + alcgp, probit, esoph))
  )
  for (case in cases) {
    expect_lt(max(abs(case$ours - coef(case$theirs))), 1e-6, label = case$name)
  }
})

test_that("well and ill-conditioned, rank-deficient and badly scaled designs agree with glm()", {
  set.seed(1)
  n <- 400
  a <- rnorm(n)
  noise <- rnorm(n)
  y <- as.double(runif(n) < pnorm(0.3 + a))
  # Tolerances relative to the coefficients, which grow with the collinearity;
  # a column within 1e-8 of another is left out with a coefficient of 0.
  cases <- list(
    list(name = "independent columns", x = cbind(1, a, noise), tolerance = 1e-12),
    list(name = "collinear to 1e-3", x = cbind(1, a, a + 1e-3 * noise), tolerance = 1e-11),
    list(name = "collinear to 1e-6", x = cbind(1, a, a + 1e-6 * noise), tolerance = 1e-7),
    list(name = "two equal columns", x = cbind(1, a, a), tolerance = 1e-12),
    list(name = "columns of very different scales", x = cbind(1, a * 1e6, a^2 / 1e4),
         tolerance = 1e-11)
  )
  for (case in cases) {
    ours <- glm_fit(y, case$x)
    theirs <- coef(glm.fit(case$x, y, family = probit, control = glm.control(maxit = 30)))
    left_out <- is.na(theirs)
    expect_identical(ours[left_out], rep(0, sum(left_out)), label = case$name)
    expect_lt(max(abs(ours - theirs)[!left_out] / abs(theirs[!left_out])), case$tolerance,
              label = case$name)
  }
})

test_that("an integer response is an indicator without trials and a count with them", {
  x <- cbind(1, c(-1, 0.5, 1, 2, 0))
  expect_identical(glm_fit(c(0L, 3L, 1L, 0L, -2L), x, w = c(1L, 2L, 1L, 1L, 3L)),
                   glm_fit(c(0, 1, 1, 0, 1), x, w = c(1, 2, 1, 1, 3)))
  expect_identical(glm_fit(c(0L, 3L, 1L, 0L, 2L), x, n = c(1L, 4L, 2L, 2L, 5L), offset = 1:5 / 10),
                   glm_fit(c(0, 3, 1, 0, 2), x, n = c(1, 4, 2, 2, 5), offset = 1:5 / 10))
})

test_that("a fit that runs out of iterations warns as glm.fit does", {
  set.seed(3)
  a <- rnorm(40)
  cases <- list(
    list(name = "ordinary data", y = as.double(runif(40) < pnorm(a)), x = cbind(1, a)),
    list(name = "separated data", y = as.double(a > 0), x = cbind(1, a))
  )
  for (case in cases) {
    theirs <- suppressWarnings(glm.fit(case$x, case$y, family = probit,
                                       control = glm.control(maxit = 30)))
    warnings <- character()
    withCallingHandlers(glm_fit(case$y, case$x), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_identical(any(grepl("did not converge in 30 iterations", warnings)),
                     !theirs$converged, label = case$name)
  }
})

test_that("arguments are checked in order, each with its own message", {
  x <- cbind(1, c(0.5, -1, 2, 0))
  y <- c(0, 1, 1, 0)
  cases <- list(
    list(args = list("a", x, 1:3, 1:3), error = "y must be of type real or integer"),
    list(args = list(y, 1:8 + 0L, 1:3, 1:3), error = "x must be of type real"),
    list(args = list(y, as.double(1:4), 1:3, 1:3), error = "x must be a matrix"),
    list(args = list(y, x[1:3, ], 1:3, 1:3), error = "num rows in x must match length of y"),
    list(args = list(y, x, c(1, 1), c(1, 1), c(1, 1)), error = "length of n must match that of y"),
    list(args = list(y, x, NULL, c(1, 1), c(1, 1)), error = "length of w must match that of y"),
    list(args = list(y, x, NULL, NULL, c(1, 1)), error = "length of offset must match that of y"),
    list(args = list(c(0, NA, 1, 0), x), error = "y must not contain NA, NaN or infinite values"),
    list(args = list(c(0L, NA, 1L, 0L), x), error = "y must not contain NA, NaN or infinite values"),
    list(args = list(c(0, Inf, 1, 0), x), error = "y must not contain NA, NaN or infinite values"),
    list(args = list(c(0, 2, 1, 0), x), error = "y values must be 0 <= y <= 1"),
    list(args = list(c(0, -0.5, 1, 0), x), error = "y values must be 0 <= y <= 1"),
    list(args = list(y, x, c("1", "1", "1", "1")), error = "n must be of type real or integer"),
    list(args = list(y, x, c(1, -1, 1, 1)), error = "n must be finite and non-negative"),
    list(args = list(y, x, c(1, NaN, 1, 1)), error = "n must be finite and non-negative"),
    list(args = list(c(0, 3, 1, 0), x, c(1, 2, 1, 1)), error = "y values must be 0 <= y <= n"),
    list(args = list(y, x, NULL, rep(TRUE, 4)), error = "w must be of type real or integer"),
    list(args = list(y, x, NULL, c(1, -1, 1, 1)), error = "w must be finite and non-negative"),
    list(args = list(y, x, NULL, c(1, NaN, 1, 1)), error = "w must be finite and non-negative"),
    list(args = list(y, x, NULL, c(1, Inf, 1, 1)), error = "w must be finite and non-negative"),
    list(args = list(y, x, NULL, NULL, c(0, NA, 0, 0)),
         error = "offset must not contain NA, NaN or infinite values"),
    list(args = list(y, x, NULL, NULL, c(0, -Inf, 0, 0)),
         error = "offset must not contain NA, NaN or infinite values"),
    list(args = list(y, x, NULL, NULL, list(0, 0, 0, 0)), error = "offset must be of type real or integer"),
    list(args = list(y, cbind(1, c(0.5, NaN, 2, 0))), error = "x must not contain NA, NaN or infinite values"),
    list(args = list(y, cbind(1, c(0.5, Inf, 2, 0))), error = "x must not contain NA, NaN or infinite values")
  )
  for (case in cases) {
    args <- c(case$args, vector("list", 5 - length(case$args)))[1:5]
    expect_error(glm_fit(args[[1]], args[[2]], n = args[[3]], w = args[[4]], offset = args[[5]]),
                 case$error, fixed = TRUE, label = case$error)
  }
})

test_that("data the fit cannot work with are refused", {
  expect_error(glm_fit(numeric(0), matrix(0, 0, 2)), "No observations informative.", fixed = TRUE)
})

test_that("a design with nothing to fit is an error, not zero coefficients", {
  y <- c(0, 1, 1, 0)
  message <- "least squares failed with error: 'no columns left in the least-squares fit' at iteration 0."
  expect_error(glm_fit(y, matrix(0, 4, 0)), message, fixed = TRUE)
  expect_error(glm_fit(y, matrix(0, 4, 2)), message, fixed = TRUE)
  # Without weight no observation says anything either.
  expect_error(glm_fit(y, cbind(1, 1:4), w = rep(0, 4)), message, fixed = TRUE)
})

test_that("separated and nearly separated data converge as in glm() and say so", {
  x <- design_of(~ wt + hp, mtcars)
  small <- cbind(1, c(0.5, -1, 2, 0))
  cases <- list(
    list(name = "nearly separated", y = as.double(mtcars$am), x = x, offset = NULL),
    list(name = "fully separated", y = as.double(1:10 > 5), x = cbind(1, 1:10), offset = NULL),
    # The offset alone puts one linear predictor far beyond where the mean rounds to 1.
    list(name = "offset beyond the bound", y = c(0, 1, 1, 0), x = small, offset = c(40, 0, 0, 0))
  )
  for (case in cases) {
    expect_warning(ours <- glm_fit(case$y, case$x, offset = case$offset),
                   "^fitted probabilities numerically 0 or 1 occurred$")
    theirs <- suppressWarnings(glm.fit(case$x, case$y, offset = case$offset, family = probit,
                                       control = glm.control(maxit = 30)))
    expect_equal(ours, unname(coef(theirs)), tolerance = 1e-8, label = case$name)
  }
  expect_no_warning(glm_fit(c(0, 1, 1, 0), small))
})

test_that("an analysis whose treatment is nearly separated runs with the default model", {
  # With this seed the refits once ran out of step halvings in the last column.
  set.seed(2)
  fit <- suppressWarnings(pelorin(mpg ~ wt + hp, data = mtcars, treatment = "am", n.sim = 20,
                                  n.burn.init = 30, n.burn.cell = 10, n.thread = 1))
  expect_true(all(is.finite(fit$draws)))
})
