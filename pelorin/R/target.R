# Which average the draws estimate: the sample's, over the covered
# observations at hand (the default), or the population's, of which the
# sample is a draw. For the population each kept draw averages the covered
# observations with weights from a Bayesian bootstrap (Rubin 1981),
# Dirichlet(1, ..., 1), which the engine draws from every chain's own
# bootstrap stream (see run_chains()), so that the draws are the same on any
# number of threads or nodes. The posterior of the outcome model is the same
# under both targets; the population's draws add the variation of the
# covariates' distribution.
#
# In a weighted analysis the engine multiplies each covered observation's
# case weight by its bootstrap draw, so that observation j weighs w_j g_j,
# g_j ~ Exp(1): each row is one draw from the population standing for w_j of
# its units, which is what survey weights mean. Rows that are w identical
# sampled units would each have w draws of their own (a Gamma(w_j) total,
# less variable than w_j g_j), so for frequency weights the population's
# intervals are a little wider than those of the rows repeated.

# The target of the draws: the sample at hand, or (target = "population") the
# population it was drawn from. Fits made before the choice existed are the
# sample's.
target_of <- function(object) if (is.null(object$settings$target)) "sample" else object$settings$target

target_line <- function(target, estimand) {
  if (!identical(target, "population")) return(NULL)
  sprintf("Target: the population %s (Bayesian bootstrap of the covered observations with every draw)\n", estimand)
}
