# Case weights. An observation of weight w counts as w copies of itself: in
# the outcome and treatment fits, in U's conditional, in every regression and
# mean the benchmarks and the confounder's bound are read from, and in each
# estimand's average over its covered observations. Survey weights scaled to
# sum to n give the pseudo-likelihood fit that weighs each unit by how many of
# the population it stands for.
#
# An analysis without weights, or with weights that are all 1, carries NULL:
# every helper below then takes the unweighted path, so that its numbers are
# bit for bit those of an analysis without the argument.

# The weights as doubles, checked against the n rows of data; NULL for none.
check_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || !is.null(dim(weights)) && length(dim(weights)) > 1L)
    stop_input("'weights' must be a numeric vector, one weight per row of 'data'")
  if (length(weights) != n)
    stop_input(sprintf("'weights' must have one value per row of 'data' (%d), not %d", n, length(weights)))
  if (anyNA(weights))
    stop_input(sprintf("'weights' has %d missing value%s; give every observation a weight, or 0 to leave it out",
                       sum(is.na(weights)), if (sum(is.na(weights)) == 1L) "" else "s"))
  if (any(!is.finite(weights)))
    stop_input("'weights' must be finite; an infinite weight would make one observation the whole analysis")
  if (any(weights < 0))
    stop_input(sprintf("'weights' must not be negative: %d %s", sum(weights < 0),
                       if (sum(weights < 0) == 1L) "is" else "are"))
  if (all(weights == 0)) stop_input("'weights' are all zero, which leaves no observation to analyse")
  as.double(weights)
}

# The weights an analysis carries once its zero-weight rows are gone: NULL
# when every weight is 1.
analysis_weights <- function(weights) if (is.null(weights) || all(weights == 1)) NULL else weights

# The probit samplers of a binary outcome and the Bayesian treatment models
# draw one latent value per copy of an observation, so their weights must
# count copies.
check_whole_weights <- function(weights, outcome.kind, model) {
  if (is.null(weights) || all(weights == round(weights))) return()
  if (identical(outcome.kind, "binary"))
    stop_input("'weights' of a binary outcome must be whole numbers, each the count of identical observations ",
               "it stands for; round or rescale survey weights to whole numbers first")
  if (inherits(model, c("probitTreatmentModel", "bartTreatmentModel")))
    stop_input(sprintf(paste("'weights' must be whole numbers for %s, which draws a latent value for every copy of",
                             "an observation; probitEMTreatment(), the default, takes any weights"),
                       if (inherits(model, "bartTreatmentModel")) "bartTreatment()" else "probitTreatment()"))
}

# The factor that weighs the rows of a least-squares problem: 1, which leaves
# every number as it is, or the square roots of the weights.
root_weights <- function(weights) if (is.null(weights)) 1 else sqrt(weights)

weighted_mean <- function(x, weights) if (is.null(weights)) mean(x) else sum(weights * x) / sum(weights)

weighted_column_means <- function(x, weights) {
  if (is.null(weights)) colMeans(x) else colSums(weights * x) / sum(weights)
}

# The standard deviation of the data with every observation repeated as its
# weight says.
weighted_sd <- function(x, weights) {
  if (is.null(weights)) return(stats::sd(x))
  sqrt(sum(weights * (x - weighted_mean(x, weights))^2) / (sum(weights) - 1))
}

# Kish's effective sample size: the number of equally weighted observations
# whose mean is as precise as the weighted mean of these.
effective_sample_size <- function(weights) sum(weights)^2 / sum(weights^2)

# The line that print() and summary() give a weighted analysis.
weights_line <- function(data) {
  weights <- data$weights
  if (is.null(weights)) return(NULL)
  dropped <- if (isTRUE(data$zero.weights > 0))
    sprintf("; %d of weight 0 left out", data$zero.weights) else ""
  sprintf("Weighted: %d observations, weights summing to %s, effective sample size %s%s\n", length(weights),
          format_total(sum(weights)), format(signif(effective_sample_size(weights), 4L)), dropped)
}

# A count of observations, or a sum of weights, as the output shows it.
format_total <- function(total) format(signif(total, 6L))
