# Data that cannot give a meaningful analysis is refused before sampling, with
# a message that names what is wrong.

refused_message <- function(expr) tryCatch({ expr; NA_character_ }, error = conditionMessage)

test_that("unusable outcomes, covariates, columns and grids are refused by name", {
  data <- interface_data()
  with_column <- function(name, value) { data[[name]] <- value; data }
  shifted <- data$outcome - mean(data$outcome)
  cases <- list(
    list(with_column("outcome", replace(data$outcome, 3, Inf)), list(),
         "the outcome 'outcome' has 1 infinite value"),
    list(with_column("outcome", data$outcome * 1e300), list(), "the outcome 'outcome' is too large to standardize"),
    list(with_column("outcome", shifted * 1e-170), list(), "the outcome 'outcome' varies too little"),
    list(with_column("outcome", rep(2, nrow(data))), list(), "the outcome 'outcome' does not vary"),
    list(with_column("age", replace(data$age, 5, -Inf)), list(), "the covariate 'age' has infinite values"),
    list(data[0L, ], list(), "'data' has no rows"),
    list(with_column("age", as.raw(seq_len(nrow(data)))), list(), "the column 'age' of 'data' is of type raw"),
    list(data, list(zetaY = c(0, 1e308)), "'zetaY' must lie between -100 and 100"),
    list(data, list(zetaY = c(0, 1e308), standardize = FALSE),
         sprintf("'zetaY' must lie between -%s and", format(100 * sd(data$outcome), digits = 3L))),
    list(data, list(zetaZ = c(0, 1e155)), "'zetaZ' must lie between -10 and 10 on the probit scale"))
  for (case in cases) {
    message <- refused_message(do.call(pelorin, c(list(outcome ~ age + group, case[[1L]], "treated"), case[[2L]])))
    expect_true(startsWith(message, case[[3L]]), label = message, info = case[[3L]])
  }
})

test_that("an arm too small for any tree to split on the treatment is refused, one just large enough runs", {
  planted <- function(treated) {
    state <- .Random.seed
    on.exit(assign(".Random.seed", state, globalenv()))
    set.seed(2)
    n <- 80L
    x1 <- rnorm(n)
    z <- c(rep(1, treated), rep(0, n - treated))
    data.frame(y = x1 + 3 * z + rnorm(n, sd = 0.3), z = z, x1 = x1)
  }
  message <- refused_message(pelorin(y ~ x1, planted(4L), "z"))
  expect_match(message, "'z' has 4 treated and 76 control observations: the outcome model needs at least 5 of each",
               fixed = TRUE)
  expect_match(message, "more treated are needed", fixed = TRUE)
  controls <- planted(4L)
  controls$z <- 1 - controls$z
  expect_match(refused_message(pelorin(y ~ x1, controls, "z")), "more controls are needed", fixed = TRUE)

  set.seed(1)
  fit <- pelorin(y ~ x1, planted(5L), "z", zetaY = 0, zetaZ = 0, n.sim = 100L, n.burn.init = 200L, n.thread = 1L)
  # The planted effect is 3; a tree that never splits on z would report 0.
  expect_gt(fit$grid$estimate, 2)
  expect_gt(fit$grid$lower, 0.5)
})

test_that("a flat-prior probit is refused on separated treatments and accepted on nearly separated ones", {
  check <- asNamespace("pelorin")$check_probit_separation
  set.seed(1)
  x <- rnorm(50)
  flag <- rbinom(50, 1, 0.1)
  complete <- as.numeric(x > 0)
  # Every flagged observation is treated: separation with ties.
  ties <- ifelse(flag == 1, 1, rbinom(50, 1, 0.4))
  expect_error(check(cbind(x), complete, "t"), "separate the treatment: a probit of 't' on them predicts 50")
  expect_error(check(cbind(x, flag), ties, "t"), "probitTreatment(\"normal\")", fixed = TRUE)
  # glm()'s probit sees fitted probabilities of 0 or 1 here, yet its maximum exists.
  expect_silent(check(as.matrix(mtcars[c("wt", "hp")]), mtcars$am, "am"))
  expect_silent(check(cbind(x), rbinom(50, 1, pnorm(x)), "t"))
  expect_match(refused_message(pelorin(mpg ~ wt + qsec, transform(mtcars, qsec = as.numeric(am == 1)), "am",
                                       treatment.model = probitTreatment())),
               "the covariates separate the treatment")
})

test_that("summaries refuse a level that is not one probability", {
  fit <- synthetic_result(function(y, z) 1 - y * z, c(-1, 0, 1), c(0, 1))
  for (level in list(NA, c(0.5, 0.9), 1, "0.9"))
    expect_error(summary(fit, level = level), "'level' must be one probability", info = format(level))
})

test_that("errors from the native routine reach the user without their trailing newline or internal call", {
  arguments <- interface_arguments(outcome ~ age, interface_data(), "treated")$arguments
  arguments$y <- as.integer(round(arguments$y))
  error <- tryCatch(asNamespace("pelorin")$run_routine(arguments), error = identity)
  expect_identical(conditionMessage(error), "y must be of type real.")
  expect_null(conditionCall(error))
})
