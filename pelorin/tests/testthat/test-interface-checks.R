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

test_that("errors from the native routines reach the user without their trailing newline or internal call", {
  ns <- asNamespace("pelorin")
  arguments <- interface_arguments(outcome ~ age, interface_data(), "treated")$arguments
  mistyped <- replace(arguments, "y", list(as.integer(round(arguments$y))))
  # A treatment model beyond the routines' limits, refused in words that end in a newline.
  huge <- replace(arguments, "treatmentModel", list(bartTreatment(ntree = 1e6)))
  huge$treatmentModel$ntree <- 100000000L
  chain_block <- function(arguments) {
    list(arguments = arguments, cellZetaY = 0, cellZetaZ = 0,
         control = list(n.burn.init = 1L, n.burn.cell = 1L, n.thin = 1L, n.thread = 1L),
         chains = list(list(cells = 1L, n.sim = 2L, seed = c(10407L, 1:6))))
  }
  cases <- list(
    list(quote(ns$run_routine(mistyped)), "^y must be of type real\\.$"),
    list(quote(ns$run_routine(huge)), "^ntree of the BART treatment model is 100000000, .* at most 1000000$"),
    list(quote(ns$run_chain_block(chain_block(huge))),
         "^ntree of the BART treatment model is 100000000, .* at most 1000000$"))
  for (case in cases) {
    error <- tryCatch(eval(case[[1L]]), error = identity)
    expect_match(conditionMessage(error), case[[2L]], info = deparse(case[[1L]]))
    expect_null(conditionCall(error), info = deparse(case[[1L]]))
  }
})

test_that("size arguments beyond any analysis are refused by name before anything is allocated", {
  data <- interface_data()
  run <- function(...) pelorin(outcome ~ age, data, "treated", ...)
  cases <- list(
    list(quote(run(n.sim = 1e9)), "'n.sim' = 1e+09 is far beyond what an analysis needs; it may be at most 10,000,000"),
    list(quote(run(n.burn.init = 2e9)), "'n.burn.init' = 2e+09"),
    list(quote(run(n.burn.cell = 1e9)), "'n.burn.cell' = 1e+09"),
    list(quote(run(n.thin = 1e7)), "'n.thin' = 1e+07"),
    list(quote(run(n.chain = 5000)), "'n.chain' = 5000"),
    list(quote(run(n.thread = 1e6)), "'n.thread' = 1e+06"),
    list(quote(run(grid.dim = c(5, 1e9))), "'grid.dim' = 1e+09"),
    list(quote(run(zetaY = seq(-1, 1, length.out = 1001), zetaZ = 0:1)), "'zetaY' holds 1001 values, far beyond what an analysis needs; it may hold at most 1000"),
    list(quote(bartTreatment(ntree = 1e8)), "'ntree' = 1e+08"),
    list(quote(bartTreatment(keepevery = 1e9)), "'keepevery' = 1e+09"),
    list(quote(probitEMTreatment(max.iter = 1e9)), "'max.iter' = 1e+09"),
    list(quote(run(n.sim = 3e9)), "'n.sim' = 3e+09"))
  for (case in cases) expect_error(eval(case[[1L]]), case[[2L]], fixed = TRUE, info = deparse(case[[1L]]))
  # The largest allowed values pass.
  expect_identical(bartTreatment(ntree = 1e6, keepevery = 1e6)$ntree, 1000000L)
  expect_identical(asNamespace("pelorin")$sampling_settings(1e7, 1e8, 1e8, 1e6, 1000, 1024)$n.thread, 1024L)
})

test_that("an analysis too large for the machine's memory is refused with the threads that fit", {
  ns <- asNamespace("pelorin")
  em <- probitEMTreatment()
  # The peaks bench/memory.R measured (MB; p = 10, 5 x 3 grid, the default
  # model), which the estimate must stay close to.
  measured <- data.frame(n = rep(c(1e5, 1e6), each = 3), threads = rep(c(1, 4, 15), 2),
                         peak = c(435, 564, 1308, 2351, 3950, 9379))
  estimates <- mapply(function(n, threads) ns$estimated_analysis_bytes(n, 10, threads, em)[["total"]],
                      measured$n, measured$threads) / 1e6
  expect_true(all(abs(estimates / measured$peak - 1) < 0.1), info = paste(round(estimates), collapse = " "))
  # With case weights 1 to 3 every thread holds more, most with the default
  # model, which fits every row twice.
  weighted <- data.frame(model = c(rep("probitEM", 6), rep(c("probit", "bart"), each = 2)),
                         n = c(rep(c(1e5, 3e5), each = 3), rep(1e5, 4)), threads = c(1, 2, 8, 1, 2, 8, 2, 8, 2, 8),
                         peak = c(448, 552, 1207, 854, 1080, 2670, 458, 920, 499, 1064))
  models <- list(probitEM = em, probit = probitTreatment(), bart = bartTreatment())
  estimates <- mapply(function(model, n, threads) {
    ns$estimated_analysis_bytes(n, 10, threads, models[[model]], weighted = TRUE)[["total"]]
  }, weighted$model, weighted$n, weighted$threads) / 1e6
  expect_true(all(abs(estimates / weighted$peak - 1) < 0.15), info = paste(round(estimates), collapse = " "))
  estimate <- ns$estimated_analysis_bytes(1e6, 10, 16, em)
  # Each model's state adds to the outcome fit's; BART's holds a fit of its own.
  per_thread <- vapply(list(probitTreatment(), em, bartTreatment()), function(model) {
    ns$estimated_analysis_bytes(1e6, 10, 1, model)[["per.thread"]]
  }, 0)
  expect_true(all(diff(per_thread) > 0))
  expect_silent(ns$check_analysis_memory(1e6, 10, 16, em, available = estimate[["total"]]))
  expect_error(ns$check_analysis_memory(1e6, 10, 16, em, available = estimate[["total"]] - 1),
               "use at most n.thread = 15", fixed = TRUE)
  expect_error(ns$check_analysis_memory(1e6, 10, 1, em, available = estimate[["shared"]]),
               "an analysis of 1000000 observations on 1 thread needs about .*: use fewer observations")
  expect_silent(ns$check_analysis_memory(1e9, 10, 1, em, available = NA))
})

test_that("draws that cannot fit in the machine's memory are refused, naming n.sim", {
  check <- asNamespace("pelorin")$check_draws_memory
  expect_silent(check(2000L, 45L, available = 1e9))
  expect_error(check(2000L, 45L, available = 1e6),
               "'n.sim' = 2000 draws in each of 45 cells need about 7.2 MB of memory, more than the 1.0 MB",
               fixed = TRUE)
  expect_silent(check(1e7, 1000, available = NA))
  meminfo <- tempfile()
  on.exit(unlink(meminfo))
  writeLines(c("MemTotal:       24576000 kB", "MemFree:         1000 kB"), meminfo)
  expect_equal(asNamespace("pelorin")$physical_memory_bytes(meminfo), 24576000 * 1024)
  expect_identical(asNamespace("pelorin")$physical_memory_bytes(tempfile()), NA_real_)
})
