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
# In a weighted analysis a covered observation of case weight w stands for w
# sampled units, and its bootstrap weight is the sum of their w Exp(1)
# draws, Gamma(w, 1) (drawn by the engine), so that whole weights give the
# bootstrap of the rows repeated.

# The target of the draws: the sample at hand, or (target = "population") the
# population it was drawn from. Fits made before the choice existed are the
# sample's.
target_of <- function(object) if (is.null(object$settings$target)) "sample" else object$settings$target

target_line <- function(target, estimand) {
  if (!identical(target, "population")) return(NULL)
  sprintf("Target: the population %s (Bayesian bootstrap of the covered observations with every draw)\n", estimand)
}
