\name{pelorin-package}
\alias{pelorin-package}
\docType{package}
\title{Sensitivity Analysis for an Unobserved Binary Confounder}
\description{
Sensitivity analysis of a causal treatment-effect estimate to an unmeasured
binary confounder, with Bayesian additive regression trees for the outcome.
\code{\link{pelorin}} runs the analysis over a grid of confounder strengths;
\code{\link{summary.pelorin}} reports where the conclusion changes and
\code{\link{plot.pelorin}} draws it, beside the strengths of the measured
covariates. The treatment is modelled by \code{\link{probitEMTreatment}},
\code{\link{probitTreatment}} or \code{\link{bartTreatment}}.
}
\seealso{\code{\link{pelorin}}}
\keyword{package}
