\name{pelorin-package}
\alias{pelorin-package}
\docType{package}
\title{Sensitivity Analysis for an Unobserved Binary Confounder}
\description{
Sensitivity analysis of a causal treatment-effect estimate to an unmeasured
binary confounder, with Bayesian additive regression trees for the outcome.
}
