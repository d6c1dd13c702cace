# The front end: from a formula, a data frame and the name of the treatment to
# the native routine's arguments, and from its draws to a "pelorin" object.

pelorin <- function(formula, data, treatment, estimand = c("ATE", "ATT", "ATC"),
                    treatment.model = probitEMTreatment(), zetaY = NULL, zetaZ = NULL,
                    grid.dim = c(9L, 5L), standardize = TRUE, confounder.prob = 0.5,
                    n.sim = 2000L, n.burn.init = 500L, n.burn.cell = 100L, n.thin = 2L, n.chain = 2L,
                    n.thread = NULL, cluster = NULL, subset = NULL, na.action = na.omit, verbose = FALSE,
                    benchmark = NULL, multiples = 1, progress = interactive(),
                    outcome = c("auto", "continuous", "binary"), control = NULL, target = c("sample", "population"),
                    discard = FALSE, weights = NULL, resume = NULL, outcome.model = bartOutcome()) {
  call <- match.call()
  estimand <- check_choice(estimand, c("ATE", "ATT", "ATC"), "estimand")
  outcome <- check_choice(outcome, outcome_kinds, "outcome")
  target <- check_choice(target, c("sample", "population"), "target")
  check_flag(discard, "discard")
  outcome.model <- check_outcome_model(outcome.model)
  zero.weights <- 0L
  if (!missing(data) && is.data.frame(data)) {
    rows <- analysed_rows(data, eval(substitute(subset), data, parent.frame()),
                          eval(substitute(weights), data, parent.frame()))
    data <- rows$data
    weights <- rows$weights
    zero.weights <- rows$zero.weights
  }
  check_flag(standardize, "standardize")
  check_flag(verbose, "verbose")
  check_flag(progress, "progress")
  check_probability(confounder.prob, "confounder.prob")
  if (!is.null(cluster) && !inherits(cluster, "cluster"))
    stop_input("'cluster' must be a cluster made by the parallel package, such as makeCluster(2)")
  check_resume(resume)
  sampling <- do.call(sampling_settings, merge_sampling_control(
    list(n.sim = n.sim, n.burn.init = n.burn.init, n.burn.cell = n.burn.cell, n.thin = n.thin,
         n.chain = n.chain, n.thread = n.thread), control, intersect(names(call), sampling_names)))

  frame <- analysis_frame(formula, data, treatment, na.action, outcome, weights)
  frame$zero.weights <- zero.weights
  design <- analysis_design(frame, standardize)
  model <- complete_treatment_model(treatment.model, ncol(design$x))
  check_whole_weights(design$weights, design$outcome.kind, model)
  check_design(design, model)
  strengths <- covariate_strengths(design, confounder.prob)
  benchmarks <- benchmark_table(strengths, benchmark, check_multiples(multiples), grid_limits(design))
  grid <- analysis_grid(zetaY, zetaZ, grid.dim, strengths$treatment.effect, design, cover = benchmarks$table,
                        scale = strengths$scale)
  overlap <- overlap_check(design, estimand, strengths$scale$propensity)
  if (discard) overlap <- discard_unsupported(overlap, estimand)
  arguments <- routine_arguments(design, grid, estimand, model, sampling, confounder.prob, verbose)
  arguments$coveredWeights <- covered_weights(overlap, design$weights)
  arguments$caseWeights <- design$weights
  arguments$bootstrap <- target == "population"
  arguments$outcomeModel <- outcome.model
  sampled <- sample_analysis(arguments, design, grid, benchmarks$table, sampling, cluster, verbose, progress,
                             resume)

  settings <- c(list(estimand = estimand, target = target, discard = discard, treatment.model = model,
                     outcome.model = outcome.model, confounder.prob = confounder.prob),
                sampling[c("n.sim", "n.burn.init", "n.burn.cell", "n.thin", "n.chain")],
                list(n.thread = if (is.null(cluster)) local_threads(sampling),
                     cluster.nodes = if (!is.null(cluster)) length(cluster),
                     standardize = standardize && frame$outcome.kind != "binary"))
  fit <- analysis_result(sampled, design, frame, grid, benchmarks, strengths, call, settings)
  fit$overlap <- overlap
  fit
}

# Samples the grid's cells, then the benchmarks' (zetaY on the engine's scale)
# with chains of their own.
sample_analysis <- function(arguments, design, grid, placed, sampling, cluster, verbose, progress, resume) {
  cells <- data.frame(zetaY = c(rep(arguments$zetaY, length(grid$zetaZ)), engine_zetaY(placed$zetaY, design)),
                      zetaZ = c(rep(arguments$zetaZ, each = length(grid$zetaY)), placed$zetaZ))
  check_draws_memory(sampling$n.sim, nrow(cells))
  if (verbose)
    message(sprintf("Sampling %d x %d grid cells (zetaY by zetaZ) of %d observations%s", length(grid$zetaY),
                    length(grid$zetaZ), length(design$y), if (is.null(cluster)) "" else " on a cluster"))
  started <- proc.time()[["elapsed"]]
  on_grid <- length(grid$zetaY) * length(grid$zetaZ)
  sampled <- run_chains(arguments, cells, cell_path(grid$zetaY, grid$zetaZ), sampling,
                        outcome = design$outcome.kind, verbose = verbose, progress = progress, cluster = cluster,
                        singles = on_grid + seq_len(nrow(placed)), resume = resume)
  if (verbose)
    message(sprintf("Sampled %d cells in %s", nrow(cells), format_duration(proc.time()[["elapsed"]] - started)))
  sampled
}

# The "pelorin" object from the draws of every cell: the grid's on the
# outcome's scale, the benchmarks' apart.
analysis_result <- function(sampled, design, frame, grid, benchmarks, strengths, call, settings) {
  binary <- frame$outcome.kind == "binary"
  shape <- c(settings$n.sim, length(grid$zetaY), length(grid$zetaZ))
  on_grid <- seq_len(length(grid$zetaY) * length(grid$zetaZ))
  to_outcome <- function(means) array(means[, on_grid] * design$outcome.sd + design$outcome.mean, shape)
  off_grid <- function(draws) draws[, -on_grid, drop = FALSE]
  new_pelorin(draws = array(sampled$estimate[, on_grid] * design$outcome.sd, shape), zetaY = grid$zetaY,
              zetaZ = grid$zetaZ,
              confounding = list(placed = benchmarks$table, draws = off_grid(sampled$estimate) * design$outcome.sd,
                                 risks = if (binary) list(treated = off_grid(sampled$mu1),
                                                          control = off_grid(sampled$mu0)),
                                 dropped = benchmarks$dropped, covariates = strengths$table,
                                 scale = strengths$scale),
              call = call, settings = settings,
              data = list(outcome = frame$outcome, treatment = frame$treatment,
                          treatment.levels = frame$treatment.levels, n = length(design$y),
                          n.treated = sum(design$z == 1), outcome.sd = design$outcome.sd,
                          zetaY.unit = design$zetaY.unit, outcome.kind = frame$outcome.kind,
                          outcome.levels = frame$outcome.levels, weights = frame$weights,
                          zero.weights = frame$zero.weights),
              chains = list(chain = sampled$chain, mu1 = to_outcome(sampled$mu1), mu0 = to_outcome(sampled$mu0)))
}

# Outcome, treatment (coded 0/1) and the covariates' model matrix, without the
# intercept, from the complete observations.
analysis_frame <- function(formula, data, treatment, na.action, outcome.kind = "auto", weights = NULL) {
  if (missing(formula) || !inherits(formula, "formula"))
    stop_input("'formula' must be a formula such as bwt ~ age + race")
  if (missing(data) || !is.data.frame(data))
    stop_input("'data' must be a data frame")
  if (nrow(data) == 0L)
    stop_input("'data' has no rows")
  if (missing(treatment) || !is.character(treatment) || length(treatment) != 1L || is.na(treatment) ||
      !nzchar(treatment))
    stop_input("'treatment' must name the treatment column of 'data', as in treatment = \"smoke\"")
  if (!treatment %in% names(data))
    stop_input(sprintf("the treatment column '%s' is not in 'data'", treatment))
  if (length(formula) != 3L)
    stop_input("the formula needs the outcome on its left-hand side, as in bwt ~ age + race")

  # "." stands for every column but the outcome and the treatment.
  terms <- stats::terms(formula, data = data[setdiff(names(data), treatment)])
  check_no_offset(terms)
  absent <- Filter(function(name) !exists(name, envir = environment(formula)),
                   setdiff(all.vars(terms), names(data)))
  if (length(absent) > 0L)
    stop_input(sprintf("the formula names %s not in 'data': %s", if (length(absent) == 1L) "a column" else "columns",
                       paste(absent, collapse = ", ")))
  outcome <- deparse1(formula[[2L]])
  if (treatment %in% all.vars(stats::delete.response(terms)))
    stop_input(sprintf("the treatment '%s' is also a covariate in the formula; name it only in 'treatment'", treatment))
  if (outcome == treatment)
    stop_input(sprintf("'%s' cannot be both the outcome and the treatment", treatment))
  attr(terms, "intercept") <- 1L
  check_column_types(data, c(all.vars(terms), treatment))

  everything <- stats::model.frame(terms, data, na.action = stats::na.pass)
  complete <- stats::complete.cases(everything) & !is.na(data[[treatment]])
  if (!all(complete)) {
    message <- sprintf("%d of %d observations have missing values in the outcome, the treatment or the covariates",
                       sum(!complete), length(complete))
    if (identical(match.fun(na.action), stats::na.fail))
      stop_input(message, "; remove them, or use na.action = na.omit to drop them")
    warn_pelorin(message, "; they were dropped", class = "pelorin_missing_values_warning")
    if (!any(complete)) stop_input("no complete observations are left")
    data <- data[complete, , drop = FALSE]
    weights <- weights[complete]
  }
  frame <- stats::model.frame(terms, data, na.action = stats::na.fail, drop.unused.levels = TRUE)

  y <- code_outcome(stats::model.response(frame), outcome, outcome.kind)
  check_finite_outcome(y$y, outcome)
  coded <- code_treatment(data[[treatment]], treatment)
  x <- stats::model.matrix(terms, frame)
  column_terms <- attr(terms, "term.labels")[attr(x, "assign")[colnames(x) != "(Intercept)"]]
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  check_finite_covariates(x)
  list(y = y$y, z = coded$z, x = x, column.terms = column_terms, outcome = outcome,
       treatment = treatment, treatment.levels = coded$levels, outcome.kind = y$kind,
       outcome.levels = y$levels, weights = weights)
}

# Treated = 1: TRUE, 1, or a factor's second level, as glm() codes a binary response.
code_treatment <- function(z, name) {
  not_binary <- sprintf("the treatment '%s' must be binary: 0/1, logical, or a factor with two levels", name)
  if (is.factor(z)) {
    z <- droplevels(z)
    if (nlevels(z) != 2L) stop_input(not_binary)
    levels <- levels(z)
    z <- as.double(z == levels[2L])
  } else if (is.logical(z)) {
    levels <- c("FALSE", "TRUE")
    z <- as.double(z)
  } else if (is.numeric(z) && all(z %in% c(0, 1))) {
    levels <- c("0", "1")
    z <- as.double(z)
  } else {
    stop_input(not_binary)
  }
  if (length(unique(z)) < 2L)
    stop_input(sprintf("the treatment '%s' takes one value only; both treated and control observations are needed", name))
  list(z = z, levels = levels)
}

# The engine sees the outcome standardized and the covariates on the scale of a
# binary confounder: continuous columns centred and divided by two standard
# deviations, 0/1 columns as they are. This makes the probit priors
# comparable with the grid's confounder strengths.
analysis_design <- function(frame, standardize) {
  y <- frame$y
  weights <- analysis_weights(frame$weights)
  check_outcome_scale(y, frame$outcome)
  outcome.sd <- weighted_sd(y, weights)
  outcome.mean <- weighted_mean(y, weights)
  covariate.binary <- apply(frame$x, 2L, function(column) all(column %in% c(0, 1)))
  center <- ifelse(covariate.binary, 0, weighted_column_means(frame$x, weights))
  spread <- ifelse(covariate.binary, 1, 2 * apply(frame$x, 2L, weighted_sd, weights))
  spread[!is.finite(spread) | spread == 0] <- 1
  x <- sweep(sweep(frame$x, 2L, center), 2L, spread, "/")
  storage.mode(x) <- "double"
  if (identical(frame$outcome.kind, "binary")) {
    return(list(y = y, z = frame$z, x = x, outcome.sd = 1, outcome.mean = 0, zetaY.unit = 1,
                covariate.binary = covariate.binary,
                terms = frame$column.terms, outcome = frame$outcome, treatment = frame$treatment,
                outcome.kind = "binary", weights = weights))
  }
  list(y = (y - outcome.mean) / outcome.sd, z = frame$z, x = x, outcome.sd = outcome.sd, outcome.mean = outcome.mean,
       zetaY.unit = if (standardize) outcome.sd else 1, covariate.binary = covariate.binary,
       terms = frame$column.terms, outcome = frame$outcome, treatment = frame$treatment,
       outcome.kind = "continuous", weights = weights)
}

check_design <- function(design, model) {
  n <- length(design$y)
  p <- ncol(design$x)
  if (n <= p + 2L)
    stop_input(sprintf("%d observations are too few for %d covariate columns, the treatment and an intercept", n, p))
  if (!is.null(design$weights) && sum(design$weights) <= p + 2L)
    stop_input(sprintf(paste("'weights' sum to %s, too few for %d covariate columns, the treatment and an intercept:",
                             "a weight counts copies of its observation, so scale survey weights to sum to the",
                             "number of observations, as in weights = w * length(w) / sum(w)"),
                       format(signif(sum(design$weights), 3L)), p))
  check_arm_sizes(design$z, design$treatment)
  if (inherits(model, "probitTreatmentModel") && model$family == "flat") {
    if (qr(cbind(1, design$x))$rank < p + 1L)
      stop_input("the covariates are collinear, which a probit treatment model with a flat prior cannot fit; ",
                 "drop a column or choose a normal or Student-t prior")
    check_probit_separation(design$x, design$z, design$treatment)
  }
}

# The observations an estimand averages over: all for the ATE, the treated
# for the ATT, the controls for the ATC (the engine's rule, in estimand.h).
covered_observations <- function(estimand, z) switch(estimand, ATE = rep(TRUE, length(z)), ATT = z == 1, ATC = z == 0)

# The routine's eleven arguments, in its order. The test rows are, in
# observation order, the rows of [x, z] the estimand covers with the treatment
# switched.
routine_arguments <- function(design, grid, estimand, model, sampling, confounder.prob, verbose) {
  z <- design$z
  covered <- covered_observations(estimand, z)
  x_test <- cbind(design$x[covered, , drop = FALSE], 1 - z[covered])
  dimnames(x_test) <- NULL
  x <- design$x
  dimnames(x) <- NULL
  if (ncol(x) == 0L) x <- double(0L)
  list(y = design$y, z = z, x = x, x_test = x_test, zetaY = engine_zetaY(grid$zetaY, design),
       zetaZ = as.double(grid$zetaZ), confounderProbability = as.double(confounder.prob),
       estimand = estimand, treatmentModel = model,
       iterationControl = grid_iteration_control(sampling, if (is.null(design$outcome.kind)) "continuous"
                                                                else design$outcome.kind),
       verbose = verbose)
}

# The engine reads zetaY in standard deviations of the outcome.
engine_zetaY <- function(zetaY, design) as.double(zetaY * (design$zetaY.unit / design$outcome.sd))

# On several threads every worker starts from a copy of the session's
# generator and the session's own state is left where it was, so one draw
# afterwards moves it on: the next analysis then differs unless the user
# calls set.seed() again.
run_routine <- function(arguments) {
  a <- arguments
  fit <- without_native_newlines(
    .Call(pelorin_fitSensitivityAnalysis, a$y, a$z, a$x, a$x_test, a$zetaY, a$zetaZ,
          a$confounderProbability, a$estimand, a$treatmentModel, a$iterationControl, a$verbose))
  stats::runif(1L)
  fit
}
