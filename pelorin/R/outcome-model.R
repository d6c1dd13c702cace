# The outcome's BART prior. Its defaults are BART's usual ones (Chipman,
# George and McCulloch 2010): leaf values of prior sd 0.5 / (k sqrt(trees))
# on the outcome's scaled range with k = 2, and trees that split a node at
# depth d with probability 0.95 / (1 + d)^power, power = 2. Smaller values
# regularize less: the fit then follows an effect that varies from unit to
# unit more closely, and its chains mix more slowly (bench/population.R and
# bench/bound_margin.R measure both). treatment.split is the tree prior's
# weight of the treatment among a rule's predictors, each covariate's being 1:
# a larger one lets more trees split on the treatment, so that the two arms'
# surfaces are fitted more separately instead of the effect's variation being
# shrunk toward a common effect.

bartOutcome <- function(k = 2, power = 2, treatment.split = 1) {
  check_positive <- function(value, name) {
    if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value <= 0)
      stop_input(sprintf("'%s' must be one positive finite number", name))
    as.double(value)
  }
  structure(list(k = check_positive(k, "k"), power = check_positive(power, "power"),
                 treatment.split = check_positive(treatment.split, "treatment.split")),
            class = "pelorinOutcomeModel")
}

check_outcome_model <- function(model) {
  if (!inherits(model, "pelorinOutcomeModel"))
    stop_input("'outcome.model' must be made by bartOutcome(), such as bartOutcome(k = 1, treatment.split = 4)")
  model
}

# Fits saved before treatment.split existed split uniformly.
treatment_split <- function(model) if (is.null(model$treatment.split)) 1 else model$treatment.split

is_default_outcome_model <- function(model) is.null(model) || identical(unclass(model), unclass(bartOutcome()))

# The chains routine's control elements for the prior: none at the defaults,
# which the routine takes when they are absent, so that such an analysis has
# the fingerprint it always had (resume.R).
outcome_model_control <- function(model) {
  if (is_default_outcome_model(model)) return(list())
  defaults <- bartOutcome()
  control <- list(outcomeK = model$k, outcomePower = model$power)
  if (treatment_split(model) != defaults$treatment.split) control$outcomeTreatmentSplit <- model$treatment.split
  control
}

describe_outcome_model <- function(model, kind) {
  name <- if (identical(kind, "binary")) "probit BART" else "BART"
  if (is_default_outcome_model(model)) return(name)
  split <- if (treatment_split(model) == bartOutcome()$treatment.split) ""
           else sprintf(", treatment's split weight %s", format(model$treatment.split))
  sprintf("%s (k = %s, depth power %s%s)", name, format(model$k), format(model$power), split)
}

print.pelorinOutcomeModel <- function(x, ...) {
  cat("Outcome model:", describe_outcome_model(x, "continuous"), "\n")
  invisible(x)
}
