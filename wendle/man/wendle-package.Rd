\name{wendle-package}
\alias{wendle-package}
\alias{wendle}
\docType{package}
\title{Bayesian Additive Regression Trees}
\description{
A sampler for Bayesian additive regression trees (BART) for continuous and
binary responses, callable from R and from other packages' native code.
}
\details{
\code{\link{bart}} fits the sum-of-trees model of Chipman, George and
McCulloch (2010): a normal response with a residual variance, or a binary
response through the probit model with latent variables. It draws from R's
generator (or, with several chains, from one L'Ecuyer-CMRG stream per chain on
its own thread), so \code{set.seed} reproduces a fit; it can be stopped with
Ctrl-C, shows its progress on request, and refuses data and settings it
cannot fit with errors that name the argument.

A fit has \code{print}, \code{summary} (with split R-hat over the chains),
\code{plot} (sigma's trace, fitted against observed) and, when its trees are
kept, \code{predict} methods (\code{\link{predict.wendlebart}}); its
\code{varcount} and \code{varprob} give the variable inclusion counts and
proportions.

Other packages reach the sampler's native operations with
\code{R_GetCCallable("wendle", name)}, declared in the header
\code{wendle.h} that \code{LinkingTo: wendle} makes available.
}
\references{
Chipman, H. A., George, E. I. and McCulloch, R. E. (2010). BART: Bayesian
additive regression trees. \emph{The Annals of Applied Statistics} 4, 266--298.

Chipman, H. A., George, E. I. and McCulloch, R. E. (1998). Bayesian CART model
search. \emph{Journal of the American Statistical Association} 93, 935--948.
}
\examples{
set.seed(1)
x <- matrix(runif(300 * 4), 300)
y <- 10 * sin(pi * x[, 1] * x[, 2]) + 5 * x[, 3] + rnorm(300)
fit <- bart(x, y, ntree = 50, ndpost = 200, nskip = 100)
fit
plot(fit)
}
\keyword{package}
