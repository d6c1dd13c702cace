\name{as.array.pelorin}
\alias{as.array.pelorin}
\alias{as_draws.pelorin}
\alias{as_draws_array.pelorin}
\title{The draws of a sensitivity analysis, chain by chain}
\description{
The posterior draws of every grid cell as an iterations x chains x cells
array, the layout that the \pkg{posterior} and \pkg{bayesplot} packages
take; \code{as_draws()} and \code{as_draws_array()} give them as
\pkg{posterior}'s \code{draws_array} when that package is installed.
}
\usage{
\method{as.array}{pelorin}(x, scale = c("difference", "ratio", "odds ratio"), ...)

\method{as_draws}{pelorin}(x, ...)

\method{as_draws_array}{pelorin}(x, ...)
}
\arguments{
\item{x}{an object returned by \code{\link{pelorin}}.}
\item{scale}{for a binary outcome, the scale of the draws: risk differences,
risk ratios or odds ratios.}
\item{...}{passed on to \code{as.array}.}
}
\details{
The cell in row \code{i} of \code{x$zetaY} and column \code{j} of
\code{x$zetaZ} is the variable \code{"ATE[i,j]"} (named after the
estimand). Where \code{n.sim} is not a multiple of \code{n.chain} the longer
chains lose their last draw, as the diagnostics of \code{as.data.frame(x)}
drop it. The diagnostics that \pkg{posterior} computes from this array are
those of \code{as.data.frame(x)}: pelorin's R-hat, bulk and tail effective
sample sizes and Monte Carlo standard errors are posterior's estimators.
}
\value{
An array with dimensions iterations, chains and cells (\code{as.array}), or
a \code{draws_array}.
}
\examples{
\donttest{
data(birthwt, package = "MASS")
fit <- pelorin(bwt ~ age + lwt + ht, data = birthwt, treatment = "smoke",
               grid.dim = c(3, 2), n.sim = 200, n.burn.init = 100, n.thread = 1)
draws <- as.array(fit)
dim(draws)
if (requireNamespace("posterior", quietly = TRUE))
  posterior::summarise_draws(posterior::as_draws(fit))
}
}
\seealso{
\code{\link{pelorin}}, \code{\link{as.data.frame.pelorin}}.
}
