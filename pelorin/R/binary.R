# Binary outcomes: P(Y = 1 | x, z, U) = Phi(f(x, z) + zetaY U), with zetaY on
# the probit (latent) scale of the outcome. The engine reports each draw's mean
# risk under treatment and under control; the effect is their difference, and
# the ratio scales are built here from the same draws.

outcome_kinds <- c("auto", "continuous", "binary")
effect_scales <- c("difference", "ratio", "odds ratio")

# The outcome as the engine takes it, and how it is modelled. A 0/1 number, a
# logical or a two-level factor is binary (the factor's second level is 1, as
# glm() codes it); any other numeric vector is continuous.
code_outcome <- function(y, name, outcome = "auto") {
  if (inherits(y, "Surv"))
    stop_input(sprintf("the outcome '%s' is a survival response (Surv()); pelorin models continuous and binary outcomes only",
                       name))
  if (!is.null(dim(y)) && !(is.array(y) && length(dim(y)) == 1L))
    stop_input(sprintf("the outcome '%s' must be a vector, not a matrix", name))
  if (is.character(y))
    stop_input(sprintf(paste("the outcome '%s' must be a numeric vector (or, for a binary outcome, 0/1, logical or a",
                             "factor with two levels), not text"), name))
  not_binary <- sprintf("the outcome '%s' is not binary: a binary outcome is 0/1, logical or a factor with two levels",
                        name)
  if (is.factor(y)) {
    if (outcome == "continuous")
      stop_input(sprintf("the outcome '%s' is a factor, which cannot be a continuous outcome", name))
    if (nlevels(droplevels(y)) != 2L) stop_input(not_binary)
    levels <- levels(droplevels(y))
    return(list(y = as.double(y == levels[2L]), kind = "binary", levels = levels))
  }
  if (is.logical(y)) {
    if (outcome == "continuous")
      stop_input(sprintf("the outcome '%s' is logical, which cannot be a continuous outcome", name))
    return(list(y = as.double(y), kind = "binary", levels = c("FALSE", "TRUE")))
  }
  if (!is.numeric(y))
    stop_input(sprintf("the outcome '%s' must be a numeric vector, logical or a factor with two levels", name))
  zero_one <- all(y %in% c(0, 1))
  if (outcome == "binary" && !zero_one) stop_input(not_binary)
  kind <- if (outcome == "auto") (if (zero_one) "binary" else "continuous") else outcome
  list(y = as.double(y), kind = kind, levels = if (kind == "binary") c("0", "1"))
}

# The probit of a binary outcome on [1, x, z]: its coefficients (NA where a
# column is aliased) and their standard errors, as summary.glm() gives them.
probit_regression <- function(x, y, weights = NULL) {
  fit <- withCallingHandlers(
    stats::glm.fit(x, y, weights = weights, family = probit_family(weights)),
    warning = function(w) {
      warning("the probit of the outcome on the covariates and the treatment (for the benchmarks): ",
              conditionMessage(w), call. = FALSE)
      invokeRestart("muffleWarning")
    })
  kept <- fit$qr$pivot[seq_len(fit$rank)]
  se <- rep(NA_real_, ncol(x))
  se[kept] <- sqrt(diag(chol2inv(fit$qr$qr[seq_len(fit$rank), seq_len(fit$rank), drop = FALSE])))
  list(coefficients = unname(fit$coefficients), se = se)
}

# The probit regression of a binary outcome in linear_fit()'s terms: the last
# column's coefficient with its standard error, and all the coefficients.
probit_outcome_fit <- function(x, y, weights = NULL) {
  fit <- probit_regression(x, y, weights)
  last <- ncol(x)
  list(effect = fit$coefficients[last], effect.se = fit$se[last], coefficients = fit$coefficients)
}

# The partial R2, on a probit's latent scale (error variance 1), of the
# columns x with coefficients beta given the columns others.
latent_r2 <- function(beta, x, others, weights = NULL) {
  beta[is.na(beta)] <- 0
  explained <- mean_square_residual(others, x %*% beta, weights)
  explained / (1 + explained)
}

is_binary_outcome <- function(object) identical(object$data$outcome.kind, "binary")

# The object with its draws on the requested scale and the value of no effect
# (0 for the difference, 1 for the ratios) that the thresholds are drawn at.
# The ratios are those of the covered units' averaged risks, draw by draw.
on_scale <- function(object, scale = "difference") {
  scale <- check_choice(scale, effect_scales, "scale")
  if (scale == "difference") return(object)
  risks <- object$chains
  if (!is_binary_outcome(object) || is.null(risks$mu1))
    stop_input(sprintf("scale = \"%s\" needs a binary outcome; this analysis is of a continuous one", scale))
  object$draws <- risk_ratios(list(treated = risks$mu1, control = risks$mu0), scale)
  benchmark_risks <- object$confounding$risks
  if (!is.null(benchmark_risks)) object$confounding$draws <- risk_ratios(benchmark_risks, scale)
  object$scale <- scale
  object$null <- 1
  object$grid <- grid_table(object, stored_grid_level)
  object$benchmarks <- benchmark_results(object, stored_grid_level)
  object
}

risk_ratios <- function(risks, scale) {
  treated <- risks$treated
  control <- risks$control
  if (scale == "ratio") treated / control else (treated / (1 - treated)) / (control / (1 - control))
}

null_value <- function(object) if (is.null(object$null)) 0 else object$null

# What a binary outcome's estimate is, for labels: "risk difference in
# P(low = 1)" and the like; NULL for a continuous outcome.
effect_label <- function(object) {
  scale <- if (is.null(object$scale)) "difference" else object$scale
  if (!is_binary_outcome(object)) return(NULL)
  event <- sprintf("P(%s = %s)", object$data$outcome, object$data$outcome.levels[2L])
  switch(scale, difference = sprintf("risk difference in %s", event),
         ratio = sprintf("risk ratio of %s", event), "odds ratio" = sprintf("odds ratio of %s", event))
}
