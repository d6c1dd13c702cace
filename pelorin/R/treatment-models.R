# Constructors of the treatment models. Each returns the named list the native
# routine decodes: its first class selects the model kind and the element names
# are the ones the routine looks up, so neither may change.

probitEMTreatment <- function(max.iter = 30L, newton.steps = 1L) {
  max.iter <- check_count(max.iter, "max.iter", minimum = 1L)
  # 0 tells the routine to refit to convergence.
  newton.steps <- if (is.null(newton.steps)) 0L else check_count(newton.steps, "newton.steps", minimum = 1L)
  new_treatment_model(list(maxIter = max.iter, newtonSteps = newton.steps), "probitEMTreatmentModel")
}

probitTreatment <- function(family = c("flat", "normal", "studentt"), scale = NULL, df = 3) {
  family <- match.arg(family)
  if (!is.null(scale) && (!is.numeric(scale) || length(scale) == 0L ||
                          any(!is.finite(scale)) || any(scale <= 0)))
    stop_input("'scale' must hold positive finite prior scales")
  if (!is.numeric(df) || length(df) != 1L || !is.finite(df) || df <= 0)
    stop_input("'df' must be one positive finite number")
  model <- list(family = family, scale = if (!is.null(scale)) as.double(scale), df = as.double(df))
  new_treatment_model(model, "probitTreatmentModel")
}

bartTreatment <- function(k = 2, ntree = 50L, keepevery = 1L) {
  if (!is.numeric(k) || length(k) != 1L || !is.finite(k) || k <= 0)
    stop_input("'k' must be one positive finite number")
  model <- list(k = as.double(k), ntree = check_count(ntree, "ntree", minimum = 1L),
                keepevery = check_count(keepevery, "keepevery", minimum = 1L))
  new_treatment_model(model, "bartTreatmentModel")
}

new_treatment_model <- function(model, kind) structure(model, class = c(kind, "pelorinTreatmentModel"))

# Default prior scales: weak on the intercept, and on the probit scale per unit
# of the covariates as the analysis scales them (two standard deviations, or a
# change from 0 to 1 of a binary covariate).
default_intercept_scale <- 10
default_coefficient_scale <- 2.5

# Completes a model for a design of p covariates: the probit prior gets one
# scale per coefficient, intercept first, as the routine requires.
complete_treatment_model <- function(model, p) {
  if (!inherits(model, "pelorinTreatmentModel"))
    stop_input("'treatment.model' must be made by probitEMTreatment(), probitTreatment() or bartTreatment()")
  if (!inherits(model, "probitTreatmentModel") || model$family == "flat") return(model)
  scale <- model$scale
  if (is.null(scale)) {
    scale <- c(default_intercept_scale, rep(default_coefficient_scale, p))
  } else if (length(scale) == 1L) {
    scale <- rep(scale, p + 1L)
  } else if (length(scale) != p + 1L) {
    stop_input(sprintf("'scale' of the probit prior must hold 1 or %d values (the intercept and %d coefficients), not %d",
                       p + 1L, p, length(scale)))
  }
  model$scale <- as.double(scale)
  model
}

describe_treatment_model <- function(model) {
  if (inherits(model, "probitEMTreatmentModel")) {
    steps <- if (is.null(model$newtonSteps)) 0L else model$newtonSteps
    if (steps == 0L)
      return(sprintf("probit, maximum likelihood (at most %d iterations)", model$maxIter))
    return(sprintf("probit, maximum likelihood (%d Newton step%s a refit, at most %d iterations at first)",
                   steps, if (steps == 1L) "" else "s", model$maxIter))
  }
  if (inherits(model, "probitTreatmentModel"))
    return(switch(model$family,
                  flat = "Bayesian probit, flat prior",
                  normal = "Bayesian probit, normal prior",
                  studentt = sprintf("Bayesian probit, Student-t prior (df = %g)", model$df)))
  sprintf("BART (%d trees, k = %g, keep every %d)", model$ntree, model$k, model$keepevery)
}

print.pelorinTreatmentModel <- function(x, ...) {
  cat("Treatment model:", describe_treatment_model(x), "\n")
  invisible(x)
}
