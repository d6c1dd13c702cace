test_that("the test rows are the covered observations with the treatment switched", {
  data <- interface_data()
  cases <- list(ATE = rep(TRUE, nrow(data)), ATT = data$treated == 1, ATC = data$treated == 0)
  for (estimand in names(cases)) {
    a <- interface_arguments(outcome ~ age + group + flag, data, "treated", estimand)$arguments
    covered <- cases[[estimand]]
    p <- ncol(a$x)
    expect_equal(dim(a$x_test), c(sum(covered), p + 1L), info = estimand)
    expect_equal(a$x_test[, seq_len(p)], a$x[covered, ], info = estimand)
    expect_equal(a$x_test[, p + 1L], 1 - data$treated[covered], info = estimand)
    expect_identical(a$estimand, estimand)
  }
})

test_that("factors are expanded and continuous covariates put on the scale of a binary one", {
  data <- interface_data()
  a <- interface_arguments(outcome ~ age + group + flag, data, "treated")$arguments
  reference <- model.matrix(~ age + group + flag, data)[, -1L]
  expect_equal(ncol(a$x), ncol(reference))
  # The dummies and the 0/1 covariate pass unchanged; age is centred and divided by two sds.
  expect_equal(a$x[, 2:4], unname(reference[, 2:4]))
  expect_equal(a$x[, 1L], (data$age - mean(data$age)) / (2 * sd(data$age)))
  expect_equal(a$y, (data$outcome - mean(data$outcome)) / sd(data$outcome))
  expect_type(a$x, "double")
  expect_type(a$z, "double")
})

test_that("a formula without covariates passes an empty x and one test column", {
  data <- interface_data()
  a <- interface_arguments(outcome ~ 1, data, "treated")$arguments
  expect_length(a$x, 0L)
  expect_equal(a$x_test, matrix(1 - data$treated))
})

test_that("'.' stands for every column but the outcome and the treatment", {
  data <- interface_data()
  a <- interface_arguments(outcome ~ ., data, "treated")$arguments
  expect_equal(ncol(a$x), 4L)
})

test_that("the treatment is coded 1 for TRUE, 1 and a factor's second level", {
  code <- asNamespace("pelorin")$code_treatment
  cases <- list(
    list(z = c(TRUE, FALSE, TRUE), expected = c(1, 0, 1)),
    list(z = c(1L, 0L, 0L), expected = c(1, 0, 0)),
    list(z = c(0, 1, 1), expected = c(0, 1, 1)),
    list(z = factor(c("no", "yes", "no")), expected = c(0, 1, 0)),
    list(z = factor(c("yes", "no"), levels = c("yes", "no")), expected = c(0, 1)),
    list(z = factor(c("a", "b"), levels = c("a", "unused", "b")), expected = c(0, 1)))
  for (case in cases) expect_identical(code(case$z, "t")$z, case$expected)
  refused <- list(c(0, 1, 2), c("a", "b"), factor(c("a", "b", "c")), c(0.5, 1))
  for (z in refused) expect_error(code(z, "t"), "the treatment 't' must be binary")
  expect_error(code(c(1, 1, 1), "t"), "takes one value only")
})

test_that("zetaY is passed in the outcome's standard deviations and read in the chosen unit", {
  data <- interface_data()
  standardized <- interface_arguments(outcome ~ age, data, "treated", zetaY = c(-1, 0, 2), zetaZ = c(0, 1))
  expect_equal(standardized$arguments$zetaY, c(-1, 0, 2))
  expect_equal(standardized$arguments$zetaZ, c(0, 1))
  raw <- interface_arguments(outcome ~ age, data, "treated", zetaY = c(-1, 0, 2), zetaZ = c(0, 1),
                             standardize = FALSE)
  expect_equal(raw$arguments$zetaY, c(-1, 0, 2) / sd(data$outcome))
})

test_that("the default grid is centred on zero and reaches past the effect, or to 70% of the bound", {
  data <- interface_data()
  inputs <- interface_arguments(outcome ~ age + group, data, "treated")
  g <- inputs$grid
  effect <- abs(coef(lm(outcome ~ age + group + treated, data))[["treated"]]) / sd(data$outcome)
  bound <- asNamespace("pelorin")$zetaY_bound(0, inputs$strengths$scale)
  expect_length(g$zetaY, 9L)
  expect_equal(g$zetaY, -rev(g$zetaY))
  expect_true(0 %in% g$zetaY)
  # Here the effect lies beyond what a binary confounder can reach.
  expect_gt(2 * effect, 0.7 * bound)
  expect_lte(max(g$zetaY), 0.7 * bound)
  expect_gt(max(g$zetaY), 0.65 * bound)
  expect_equal(g$zetaZ, seq(0, 2, 0.5))
  # Within the bound (a noisier outcome), past twice the effect.
  set.seed(9)
  noisy <- transform(data, outcome = outcome + rnorm(nrow(data), sd = 8))
  wide <- interface_arguments(outcome ~ age + group, noisy, "treated")
  effect <- abs(coef(lm(outcome ~ age + group + treated, noisy))[["treated"]]) / sd(noisy$outcome)
  expect_gt(max(wide$grid$zetaY), 2 * effect)
})

test_that("the treatment models are the lists the routine reads", {
  em <- probitEMTreatment(20)
  expect_identical(class(em)[1L], "probitEMTreatmentModel")
  expect_identical(em[c("maxIter", "newtonSteps")], list(maxIter = 20L, newtonSteps = 1L))
  # NULL refits to convergence, which the routine reads as 0 steps.
  expect_identical(probitEMTreatment(newton.steps = NULL)$newtonSteps, 0L)
  bart <- bartTreatment(k = 3, ntree = 20, keepevery = 2)
  expect_identical(class(bart)[1L], "bartTreatmentModel")
  expect_identical(bart[c("k", "ntree", "keepevery")], list(k = 3, ntree = 20L, keepevery = 2L))
  complete <- asNamespace("pelorin")$complete_treatment_model
  student <- complete(probitTreatment("studentt", df = 4), 3L)
  expect_identical(class(student)[1L], "probitTreatmentModel")
  expect_identical(student$family, "studentt")
  expect_identical(student$df, 4)
  expect_length(student$scale, 4L)
  expect_identical(complete(probitTreatment("normal", scale = 2), 2L)$scale, c(2, 2, 2))
  expect_error(complete(probitTreatment("normal", scale = c(1, 2)), 2L), "1 or 3 values")
  expect_null(complete(probitTreatment(), 2L)$scale)
})

test_that("bad arguments are refused with messages that name the problem", {
  data <- interface_data()
  data$text <- rep_len(letters, nrow(data))
  cases <- list(
    list(quote(pelorin(outcome ~ age, data)), "'treatment' must name the treatment column"),
    list(quote(pelorin(outcome ~ age, data, "dose")), "the treatment column 'dose' is not in 'data'"),
    list(quote(pelorin(outcome ~ flag, data, "age")), "must be binary"),
    list(quote(pelorin(outcome ~ age + height + weight, data, "treated")),
         "the formula names columns not in 'data': height, weight"),
    list(quote(pelorin(outcome ~ age + treated, data, "treated")), "also a covariate"),
    list(quote(pelorin(text ~ age, data, "treated")), "the outcome 'text' must be a numeric vector"),
    list(quote(pelorin(~ age, data, "treated")), "needs the outcome on its left-hand side"),
    list(quote(pelorin(outcome ~ age, data, "treated", zetaY = c(0, Inf))), "'zetaY' must be a non-empty vector of finite numbers"),
    list(quote(pelorin(outcome ~ age, data, "treated", zetaZ = c(0, NA))), "'zetaZ' must be a non-empty vector of finite numbers"),
    list(quote(pelorin(outcome ~ age, data, "treated", zetaZ = c(1, 1))), "more than once"),
    list(quote(pelorin(outcome ~ age, data, "treated", grid.dim = 3)), "'grid.dim' must be two whole numbers"),
    list(quote(pelorin(outcome ~ age, data, "treated", confounder.prob = 1)), "'confounder.prob' must be one probability"),
    list(quote(pelorin(outcome ~ age, data, "treated", n.sim = 0)), "'n.sim' must be one whole number of at least 1"),
    list(quote(pelorin(outcome ~ age, data, "treated", n.thread = 1.5)), "'n.thread' must be one whole number"),
    list(quote(pelorin(outcome ~ age, data, "treated", estimand = "ATX")),
         "'estimand' must be one of \"ATE\", \"ATT\", \"ATC\""),
    list(quote(pelorin(outcome ~ age, data, "treated", estimand = NA)), "'estimand' must be one of"),
    list(quote(pelorin(outcome ~ age, data, "treated", outcome = NA)),
         "'outcome' must be one of \"auto\", \"continuous\", \"binary\""),
    list(quote(pelorin(outcome ~ age, data, "")), "'treatment' must name the treatment column"),
    list(quote(pelorin(outcome ~ offset(10 * flag) + age, data, "treated")),
         "the formula has an offset (offset(10 * flag)), which pelorin() cannot honour"),
    list(quote(pelorin(outcome ~ age, data, "treated", treatment.model = list(maxIter = 3L))), "must be made by"),
    list(quote(pelorin(outcome ~ age, data, "treated", outcome.model = list(k = 1))),
         "'outcome.model' must be made by bartOutcome()"),
    list(quote(bartOutcome(k = 0)), "'k' must be one positive finite number"),
    list(quote(bartOutcome(power = NA)), "'power' must be one positive finite number"),
    list(quote(bartOutcome(power = c(1, 2))), "'power' must be one positive finite number"),
    list(quote(bartOutcome(treatment.split = Inf)), "'treatment.split' must be one positive finite number"),
    list(quote(pelorin(outcome ~ age, data, "treated", cluster = 2)), "'cluster' must be a cluster"),
    list(quote(pelorin(outcome ~ age, data[1:3, ], "treated")), "too few"),
    list(quote(pelorin(outcome ~ age + I(2 * age), data, "treated", treatment.model = probitTreatment())),
         "collinear"),
    list(quote(pelorin(outcome ~ age + group, data, "treated", benchmark = c("age", "groupb", "height"))),
         "'benchmark' names terms not among the formula's covariates: groupb, height; they are: age, group"),
    list(quote(pelorin(outcome ~ age, data, "treated", benchmark = 1)), "'benchmark' must name covariates"),
    list(quote(pelorin(outcome ~ age, data, "treated", multiples = c(1, -2))), "'multiples' must be positive"),
    list(quote(pelorin(outcome ~ age, data, "treated", control = 500)), "'control' must be a list of named"),
    list(quote(pelorin(outcome ~ age, data, "treated", control = list(nsim = 5))),
         "'control' holds 'nsim', which is not a sampling setting"),
    list(quote(pelorin(outcome ~ age, data, "treated", n.sim = 5, control = list(n.sim = 5))),
         "'n.sim' given both as an argument and in 'control'"),
    list(quote(pelorin(outcome ~ age, data, "treated", control = list(n.chain = 0))),
         "'n.chain' must be one whole number of at least 1"))
  for (case in cases)
    expect_error(eval(case[[1L]]), case[[2L]], fixed = TRUE, class = "pelorin_input_error", info = deparse(case[[1L]]))
  expect_error(probitTreatment("normal", scale = -1), "positive finite prior scales")
  expect_error(bartTreatment(ntree = 0), "'ntree' must be one whole number of at least 1")
  expect_error(probitEMTreatment(max.iter = NA), "'max.iter'")
  expect_error(probitEMTreatment(newton.steps = 0), "'newton.steps' must be one whole number of at least 1")
})

test_that("incomplete observations are dropped with a warning, or refused under na.fail", {
  data <- interface_data()
  data$age[c(2, 5)] <- NA
  data$treated[7] <- NA
  frame <- asNamespace("pelorin")$analysis_frame
  expect_warning(kept <- frame(outcome ~ age + group, data, "treated", na.omit),
                 "3 of 40 observations have missing values")
  expect_length(kept$y, 37L)
  expect_equal(kept$z, data$treated[-c(2, 5, 7)])
  expect_error(frame(outcome ~ age + group, data, "treated", na.fail), "use na.action = na.omit")
  # A missing value in a column the formula does not use costs nothing.
  expect_silent(frame(outcome ~ group, data[-7, ], "treated", na.omit))
})

test_that("the thread count defaults to the mc.cores option, else the CPUs a scheduler or taskset allows", {
  default <- asNamespace("pelorin")$default_thread_count
  old <- options(mc.cores = 3L)
  on.exit(options(old))
  expect_identical(default(), 3L)
  options(mc.cores = NULL)
  expect_gte(default(), 1L)

  # In a fresh R, as a batch job starts one: both packages' defaults.
  skip_on_os("windows")
  skip_if(parallel::detectCores() < 4L, "needs at least 4 cores to see a limit of 3")
  counts <- function(prefix, environment = character()) {
    script <- tempfile(fileext = ".R")
    on.exit(unlink(script))
    writeLines("cat(pelorin:::default_thread_count(), wendle:::defaultThreads(), '\\n')", script)
    command <- c(prefix, file.path(R.home("bin"), "Rscript"), script)
    trimws(system2(command[1L], command[-1L], stdout = TRUE, stderr = FALSE,
                   env = c(paste0("R_LIBS=", paste(.libPaths(), collapse = ":")), "_R_CHECK_LIMIT_CORES_=false",
                           environment)))
  }
  expect_identical(counts("env", "SLURM_CPUS_PER_TASK=3"), "3 3")
  skip_if(!nzchar(Sys.which("taskset")), "taskset is not installed")
  expect_identical(counts(c("taskset", "-c", "0-2")), "3 3")
})

test_that("a worker's threads are its machine's CPUs shared among the analysis's workers there", {
  ns <- asNamespace("pelorin")
  counts <- parallelly::availableCores(which = "all")
  cores <- min(counts[names(counts) != "mc.cores"])
  here <- ns$this_host()
  # The mc.cores = 1 that futures' workers run under does not count.
  old <- options(mc.cores = 1L)
  on.exit(options(old))
  expect_identical(ns$worker_thread_count(NULL), as.integer(cores))
  expect_identical(ns$worker_thread_count(stats::setNames(2L, here)), as.integer(max(1, cores %/% 2)))
  expect_identical(ns$worker_thread_count(c("elsewhere" = 4L)), as.integer(cores))
})

test_that("a factor treatment's treated level is the second, and print() says which it is", {
  data <- interface_data()
  data$arm <- factor(ifelse(data$treated == 1, "yes", "no"), levels = c("yes", "no"))
  ns <- asNamespace("pelorin")
  frame <- ns$analysis_frame(outcome ~ age, data, "arm", na.omit)
  expect_equal(frame$z, 1 - data$treated)
  expect_equal(ns$treated_line("arm", frame$treatment.levels),
               "Treated: arm = \"no\" (the factor's second level); controls: arm = \"yes\"\n")
  expect_equal(ns$treated_line("treated", c("0", "1")), "Treated: treated = 1; controls: treated = 0\n")
})

test_that("a benchmark whose name is not syntactic is found with or without its backticks", {
  covariates <- data.frame(covariate = c("`my age`", "flag"), strength = c(0.2, 0.1), stringsAsFactors = FALSE)
  choose <- asNamespace("pelorin")$choose_benchmarks
  expect_equal(choose(covariates, "my age"), "`my age`")
  expect_equal(choose(covariates, c("`my age`", "flag")), c("`my age`", "flag"))
  expect_error(choose(covariates, "age"), "names a term not among the formula's covariates: age")
})
