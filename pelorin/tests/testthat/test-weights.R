short_fit <- function(data, ..., seed = 7) {
  set.seed(seed)
  allow_unmixed(pelorin(outcome ~ age + group + flag, data, "treated", grid.dim = c(3L, 2L), n.sim = 40L,
                        n.burn.init = 20L, n.burn.cell = 10L, n.chain = 2L, n.thread = 2L, progress = FALSE,
                        benchmark = FALSE, ...))
}

test_that("weights that cannot be case weights are refused by name", {
  data <- interface_data()
  n <- nrow(data)
  data$w <- rep(c(1, 2), length.out = n)
  binary <- transform(data, outcome = as.integer(outcome > median(outcome)))
  cases <- list(
    list(quote(pelorin(outcome ~ age, data, "treated", weights = rep("1", n))), "'weights' must be a numeric vector"),
    list(quote(pelorin(outcome ~ age, data, "treated", weights = rep(TRUE, n))), "'weights' must be a numeric vector"),
    list(quote(pelorin(outcome ~ age, data, "treated", weights = cbind(w, w))), "'weights' must be a numeric vector"),
    list(quote(pelorin(outcome ~ age, data, "treated", weights = rep(1, n - 1L))),
         "'weights' must have one value per row of 'data' (40), not 39"),
    list(quote(pelorin(outcome ~ age, data, "treated", weights = replace(w, c(3, 9), NA))),
         "'weights' has 2 missing values"),
    list(quote(pelorin(outcome ~ age, data, "treated", weights = replace(w, 3, Inf))), "'weights' must be finite"),
    list(quote(pelorin(outcome ~ age, data, "treated", weights = replace(w, 3, -1))),
         "'weights' must not be negative: 1 is"),
    list(quote(pelorin(outcome ~ age, data, "treated", weights = 0 * w)), "'weights' are all zero"),
    list(quote(pelorin(outcome ~ age, data, "treated", weights = w * (age > 100))), "'weights' are all zero"),
    list(quote(pelorin(outcome ~ age, data, "treated", weights = w * (age < 30), subset = age >= 30)),
         "'weights' are zero for every observation that 'subset' keeps"),
    list(quote(pelorin(outcome ~ age, data, "treated", weights = w / sum(w))),
         "'weights' sum to 1, too few for 1 covariate columns"),
    list(quote(pelorin(outcome ~ age, binary, "treated", weights = w / 2)),
         "'weights' of a binary outcome must be whole numbers"),
    list(quote(pelorin(outcome ~ age, data, "treated", weights = w / 2, treatment.model = probitTreatment())),
         "'weights' must be whole numbers for probitTreatment()"),
    list(quote(pelorin(outcome ~ age, data, "treated", weights = w / 2, treatment.model = bartTreatment())),
         "'weights' must be whole numbers for bartTreatment()"))
  for (case in cases) {
    error <- tryCatch(eval(case[[1L]]), error = identity)
    expect_s3_class(error, "pelorin_input_error")
    expect_true(grepl(case[[2L]], conditionMessage(error), fixed = TRUE),
                label = paste(deparse1(case[[1L]]), "->", conditionMessage(error)))
  }
})

test_that("weights of 1 give the unweighted analysis bit for bit, and say so", {
  data <- interface_data()
  plain <- short_fit(data)
  data$w <- 1L
  ones <- short_fit(data, weights = w)
  for (part in c("draws", "grid", "confounding", "chains", "overlap")) expect_identical(ones[[part]], plain[[part]])
  expect_identical(weights(ones), rep(1, nrow(data)))
  expect_null(weights(plain))
  expect_output(print(ones), "Weighted: 40 observations, weights summing to 40, effective sample size 40")
  expect_output(print(summary(ones)), "Weighted: 40 observations")
  expect_false(any(grepl("Weighted", capture.output(print(plain)))))
})

test_that("rows of weight 0 are the rows left out, even where they hold missing values", {
  data <- interface_data()
  data$w <- rep(c(1, 1, 0, 1), length.out = nrow(data))
  data$age[3L] <- NA
  # The one level of group that only rows of weight 0 hold leaves with them.
  data$group <- factor(ifelse(data$w == 0 & seq_len(nrow(data)) %% 8L == 3L, "d", as.character(data$group)))
  quietly <- function(expr) suppressWarnings(expect_no_warning(expr, class = "pelorin_missing_values_warning"))
  weighted <- quietly(short_fit(data, weights = w))
  dropped <- quietly(short_fit(data[data$w > 0, ]))
  for (part in c("draws", "grid", "confounding", "chains", "overlap")) expect_identical(weighted[[part]], dropped[[part]])
  expect_identical(nobs(weighted), nobs(dropped))
  expect_output(print(weighted), "10 of weight 0 left out")
})

# The data with each row repeated as often as its whole weight says.
repeated_rows <- function(data, weights) data[rep(seq_len(nrow(data)), weights), , drop = FALSE]

test_that("whole weights give the benchmarks, the bound and the default grid of the rows repeated", {
  ns <- asNamespace("pelorin")
  data <- interface_data(60L)
  weights <- rep(c(1, 3, 2, 1, 4), length.out = nrow(data))
  read <- function(data, weights = NULL, outcome = "auto") {
    frame <- ns$analysis_frame(outcome ~ age + group + flag, data, "treated", na.omit, outcome, weights)
    design <- ns$analysis_design(frame, TRUE)
    strengths <- ns$covariate_strengths(design, 0.5)
    grid <- ns$analysis_grid(NULL, NULL, c(9L, 5L), strengths$treatment.effect, design, scale = strengths$scale)
    list(design = design[c("outcome.sd", "outcome.mean", "zetaY.unit")], covariates = strengths$table,
         effect = strengths$treatment.effect, grid = grid,
         bound = ns$zetaY_bound(c(0, 0.5, 1.5), strengths$scale),
         r2 = ns$confounder_r2(c(0.3, -0.8), c(0.5, 1.5), strengths$scale))
  }
  # glm() stops its probits once the deviance settles, which leaves their
  # coefficients about 1e-5 apart from different starting values.
  expect_equal(read(data, weights), read(repeated_rows(data, weights)), tolerance = 1e-4)
  set.seed(3)
  binary <- transform(data, outcome = rbinom(nrow(data), 1L, pnorm((outcome - median(outcome)) / 3)))
  expect_equal(read(binary, weights, "binary"), read(repeated_rows(binary, weights), outcome = "binary"),
               tolerance = 1e-4)

  # The residual sd and the treatment's coefficient are lm()'s on the rows repeated.
  frame <- ns$analysis_frame(outcome ~ age + group + flag, data, "treated", na.omit, "auto", weights)
  fit <- ns$linear_fit(cbind(1, frame$x, frame$z), frame$y, frame$weights)
  reference <- summary(lm(outcome ~ age + group + flag + treated, repeated_rows(data, weights)))
  expect_equal(sqrt(fit$rss / fit$df), reference$sigma, tolerance = 1e-12)
  expect_equal(c(fit$effect, fit$effect.se), unname(reference$coefficients["treated", 1:2]), tolerance = 1e-12)
})

# An effect of 2 among the rows of g = 1 and none among the others, whose
# weights are 3 and 1: the weighted ATE is near 1.5 and the unweighted one
# near 1, so an analysis that dropped the weights anywhere would be far off.
weights_fixture <- function(n = 150L) {
  state <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(state)) assign(".Random.seed", state, globalenv()))
  set.seed(11)
  g <- rbinom(n, 1L, 0.5)
  x2 <- rnorm(n)
  z <- rbinom(n, 1L, pnorm(0.4 * x2 + 0.3 * g - 0.2))
  data.frame(y = x2 + 2 * g * z + rnorm(n, sd = 0.5), low = rbinom(n, 1L, pnorm(x2 + 1.5 * g * z - 0.3)),
             z = z, g = g, x2 = x2, w = 1 + 2 * g)
}

# The posterior at no confounding and at a real confounder (0.5, 0.5).
diagonal_cells <- function(formula, data, weights = NULL, ...) {
  set.seed(5)
  fit <- allow_unmixed(pelorin(formula, data, "z", zetaY = c(0, 0.5), zetaZ = c(0, 0.5), weights = weights,
                               n.sim = 3000L, n.burn.init = 300L, n.burn.cell = 100L, n.thread = 2L,
                               progress = FALSE, benchmark = FALSE, ...))
  cells <- as.data.frame(fit)
  cells[cells$zetaY == cells$zetaZ, c("estimate", "sd")]
}

test_that("whole weights give the posterior of the rows repeated, within Monte Carlo error", {
  data <- weights_fixture()
  repeated <- repeated_rows(data, data$w)
  # Over six seeds the differences stayed within 0.004 at no confounding and
  # 0.002 for the risk difference; the weights' own effect on the estimate is
  # 0.5 and 0.07. At (0.5, 0.5) the chains of both analyses hold separate
  # levels (R-hat 1.2 to 1.9 even after 3000 iterations of burn-in, chain
  # means from 1.26 to 1.41), so one seed's estimate varies by about 0.03:
  # over 16 seeds the difference there averaged -0.007 (se 0.009) with a
  # spread of 0.034 and reached 0.06, hence the wider tolerance.
  cases <- list(
    list(formula = y ~ g + x2, target = "sample", tolerance = c(0.03, 0.15)),
    list(formula = y ~ g + x2, target = "population", tolerance = c(0.03, 0.15)),
    list(formula = low ~ g + x2, target = "sample", tolerance = c(0.01, 0.01)))
  for (case in cases) {
    weighted <- diagonal_cells(case$formula, data, data$w, target = case$target)
    expected <- diagonal_cells(case$formula, repeated, target = case$target)
    label <- paste(deparse1(case$formula), case$target)
    expect_true(all(abs(weighted$estimate - expected$estimate) < case$tolerance),
                label = paste(label, ":", toString(signif(weighted$estimate - expected$estimate, 2L))))
    expect_true(abs(weighted$sd[1L] / expected$sd[1L] - 1) < 0.15,
                label = paste(label, ": posterior sd", toString(signif(c(weighted$sd[1L], expected$sd[1L]), 3L))))
  }
})

test_that("the resume file's fingerprint holds the weights", {
  ns <- asNamespace("pelorin")
  call <- list(arguments = list(y = 1:3), control = list(n.thin = 1L))
  weighted <- call
  weighted$control$caseWeights <- c(1, 2, 1)
  weighted$arguments$caseWeights <- c(1, 2, 1)
  other <- weighted
  other$control$caseWeights <- other$arguments$caseWeights <- c(1, 1, 2)
  prints <- vapply(list(call, weighted, other), ns$analysis_fingerprint, "", chains = list())
  expect_identical(anyDuplicated(prints), 0L)
})

test_that("a name in 'weights' is a column of 'data' first, then a variable where pelorin() is called", {
  data <- interface_data()
  data$w <- rep(c(1, 2), length.out = nrow(data))
  analyse <- function(data) {
    w <- rep(5, nrow(data))
    caller <- rep(c(3, 1), length.out = nrow(data))
    tiny <- list(outcome ~ age, data, "treated", grid.dim = c(2L, 2L), n.sim = 10L, n.burn.init = 5L,
                 n.burn.cell = 2L, n.thread = 1L, benchmark = FALSE, progress = FALSE)
    # do.call() calls pelorin() from here, with the expressions unevaluated.
    list(column = weights(allow_unmixed(do.call(pelorin, c(tiny, weights = quote(w))))),
         caller = weights(allow_unmixed(do.call(pelorin, c(tiny, weights = quote(caller / w))))))
  }
  found <- analyse(data)
  expect_identical(found$column, data$w)
  expect_identical(found$caller, rep(c(3, 1), length.out = nrow(data)) / data$w)
})
