# The R side of pelorin, one concept per file:
#
#   pelorin.R           pelorin(): from a formula and data to the routine's arguments and the result
#   target.R            the sample's or the population's estimand
#   overlap.R           the overlap of the arms: propensities, units without support, their plot
#   sampling.R          the sampling settings (draws, burn-in, thinning, chains, threads) as one record
#   subset.R            the rows an analysis uses, chosen as lm()'s subset chooses them
#   weights.R           case weights: their checks, and the weighted means and regressions
#   checks.R            the checks of arguments and data before anything is sampled
#   conditions.R        the classes of the package's errors and warnings
#   treatment-models.R  the treatment models' constructors
#   outcome-model.R     the outcome's BART prior, bartOutcome()
#   grid.R, benchmarks.R  the grid of confounders and the covariates placed on it
#   confounder.R        what a binary confounder can be: its partial R2 and the bound on zetaY
#   chains.R            the chains that sample the cells, their layout and their random streams
#   workers.R, cores.R  where the chains run: this session's threads or a future plan's workers,
#                       and the threads of each machine
#   resume.R            the chains kept as they finish, so that a stopped analysis can continue
#   progress.R          progress in cells through progressr, and how durations are written
#   binary.R            binary outcomes and their ratio scales
#   result.R            the "pelorin" object and its print method
#   mixing.R, diagnostics.R  whether the chains mixed, and the estimators behind it
#   unmixed.R           how a fit tells of cells that did not mix: warning, print and summary
#   thresholds.R, robustness.R  where the conclusion changes, and the robustness value
#   summary.R, report.R, methods.R  summary(), the tables, and the methods of fitted models
#   plot.R, autoplot.R  plot() and its contour plot, and the contour plot with ggplot2
#   labels.R            where the contour plot's point labels go, clear of one another
#   trace.R             the trace plot of chosen cells' chains
#
# The native routines that R calls are registered in src/init.cpp and reached
# through useDynLib's symbols (pelorin_fitSensitivityChains and friends).
