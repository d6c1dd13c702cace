\name{wendlebart-methods}
\alias{predict.wendlebart}
\alias{summary.wendlebart}
\alias{print.summary.wendlebart}
\alias{print.wendlebart}
\alias{plot.wendlebart}
\title{Methods for Fits of \code{bart}}
\description{
Predictions of new rows from the kept trees, a short print, a summary with
the convergence of the chains, and plots of sigma's trace and of the fit.
}
\usage{
\method{predict}{wendlebart}(object, newdata, offset = NULL, type = c("link", "response"), ...)
\method{summary}{wendlebart}(object, ...)
\method{print}{summary.wendlebart}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{print}{wendlebart}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{wendlebart}(x, which = c("sigma", "fit"), ...)
}
\arguments{
\item{object, x}{a fit of \code{\link{bart}} (or its summary).}
\item{newdata}{matrix or data frame of rows to predict, with the training
  predictors' columns. Named columns (a data frame's, or a matrix's column
  names) are matched by name, in any order, when the training predictors had
  names: a missing, unknown or repeated name is an error. Unnamed columns are
  taken by position.}
\item{offset}{one number or one per row of \code{newdata}; by default the
  fit's \code{test.offset}.}
\item{type}{\code{"link"}: draws of the fit (the probit scale for a binary
  response); \code{"response"}: for a binary response, draws of the
  probability.}
\item{digits}{significant digits to print.}
\item{which}{the panels to draw: \code{"sigma"}, the trace of sigma's draws
  with one line per chain (continuous responses), and \code{"fit"}, the
  posterior mean fit with its 90\% interval against the observed response (for
  a binary response, the fitted probabilities by observed class).}
\item{...}{passed on to the plotting functions; ignored elsewhere.}
}
\details{
\code{predict} needs a fit made with \code{keeptrees = TRUE}. It bins the new
rows at the training cut points and sums the kept trees exactly as the run
summed them for its test rows, so rows given as \code{x.test} get the same
draws again.

\code{summary} gives the posterior of sigma (of the mean fit on the probit
scale for a binary response) with its rank-normalized split R-hat (Vehtari
et al. 2021, the estimator of the posterior package and of pelorin): every
chain is cut in two halves, the draws are replaced by the normal scores of
their ranks, and the spread between the halves' means is compared with the
spread within them, for the draws and for their distances from the median;
values above 1.01 suggest more burn-in or longer chains. It is NA for chains
of fewer than four draws. It gives the in-sample fit of the posterior mean (RMSE and R-squared,
or the Brier score and the accuracy at probability 0.5; weighted by the
fit's \code{weights}) and the variable inclusion proportions.
}
\value{
\code{predict}: a draws x \code{nrow(newdata)} matrix. \code{summary}: an
object of class \code{"summary.wendlebart"}. The others return their argument
invisibly.
}
\references{
Chipman, H. A., George, E. I. and McCulloch, R. E. (2010). BART: Bayesian
additive regression trees. \emph{The Annals of Applied Statistics} 4, 266--298.

Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and Buerkner, P.-C.
(2021). Rank-normalization, folding, and localization: an improved R-hat for
assessing convergence of MCMC. \emph{Bayesian Analysis} 16, 667--718.
}
\examples{
set.seed(2)
x <- data.frame(a = runif(300), b = runif(300))
y <- 2 * x$a + rnorm(300, sd = 0.2)
fit <- bart(x, y, ntree = 20, ndpost = 200, nskip = 100, nchain = 2, nthread = 1,
            keeptrees = TRUE)
summary(fit)
plot(fit)
predict(fit, data.frame(a = c(0.1, 0.9), b = 0.5))[1:3, ]
}
