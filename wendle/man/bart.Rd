\name{bart}
\alias{bart}
\title{Bayesian Additive Regression Trees}
\description{
Fits a sum-of-trees model by the Markov chain Monte Carlo sampler of Chipman,
George and McCulloch (2010). A response that holds only 0 and 1 is fitted by
the probit model with latent variables; any other numeric response by the
normal model with a residual variance.
}
\usage{
bart(x.train, y.train, x.test = NULL, ntree = 200, ndpost = 1000, nskip = 100,
     keepevery = 1, k = 2, base = 0.95, power = 2, sigdf = 3, sigquant = 0.9,
     sigest = NULL, offset = NULL)
}
\arguments{
\item{x.train}{numeric matrix or data frame of predictors, one row per observation.}
\item{y.train}{numeric response, one value per row of \code{x.train}.}
\item{x.test}{optional matrix of test rows with the columns of \code{x.train}.}
\item{ntree}{number of trees.}
\item{ndpost}{number of kept posterior draws.}
\item{nskip}{burn-in iterations before the first kept draw.}
\item{keepevery}{iterations per kept draw (thinning).}
\item{k}{shrinkage of the leaf values: the leaf prior's standard deviation is
  0.5 / (k sqrt(ntree)) on the response rescaled to [-0.5, 0.5], or
  3 / (k sqrt(ntree)) on the probit scale.}
\item{base, power}{tree prior: a node at depth d splits with probability
  base (1 + d)^-power.}
\item{sigdf, sigquant}{residual variance prior: scaled inverse chi-squared with
  \code{sigdf} degrees of freedom, placed so that the prior probability of
  sigma below \code{sigest} is \code{sigquant}.}
\item{sigest}{rough residual standard deviation; by default that of the
  least-squares fit of the response on the predictors (or the response's own
  standard deviation when there are too few rows).}
\item{offset}{one number, or one per training row, that the trees' sum is
  added to. By default 0 for a continuous response and
  \code{qnorm(mean(y.train))} for a binary one. A single number applies to the
  test rows as well; an offset per training row does not.}
}
\details{
The sampler draws from R's random number generator, so \code{set.seed}
reproduces a fit. Predictors are split at up to 100 cut points each: the gaps
between distinct values when they are few, an even grid over the range
otherwise.
}
\value{
A list of class \code{"wendlebart"} with
\item{yhat.train}{\code{ndpost} x \code{nrow(x.train)} matrix of draws of the
  fitted values (probit scale for a binary response), offset included.}
\item{yhat.train.mean}{their posterior means.}
\item{yhat.test, yhat.test.mean}{the same for the test rows, when given.}
\item{sigma}{continuous response only: the draws of the residual standard deviation.}
\item{prob.train.mean, prob.test.mean}{binary response only: posterior mean
  probabilities.}
\item{varcount}{\code{ndpost} x \code{ncol(x.train)} matrix of the number of
  splits on each predictor in each draw.}
\item{binary}{whether the probit model was fitted.}
\item{offset}{the training offsets used.}
}
\references{
Chipman, H. A., George, E. I. and McCulloch, R. E. (2010). BART: Bayesian
additive regression trees. \emph{The Annals of Applied Statistics} 4, 266--298.
}
\examples{
set.seed(1)
x <- matrix(runif(200 * 3), 200)
y <- sin(2 * pi * x[, 1]) + rnorm(200, sd = 0.1)
fit <- bart(x, y, ntree = 20, ndpost = 100, nskip = 50)
sqrt(mean((fit$yhat.train.mean - sin(2 * pi * x[, 1]))^2))
}
