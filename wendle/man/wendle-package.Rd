\name{wendle-package}
\alias{wendle-package}
\docType{package}
\title{Bayesian Additive Regression Trees}
\description{
A sampler for Bayesian additive regression trees for continuous and binary
responses, callable from R and from other packages' native code.
}
