\name{summary.pelorin}
\alias{summary.pelorin}
\alias{print.summary.pelorin}
\alias{print.pelorin}
\alias{coef.pelorin}
\alias{as.data.frame.pelorin}
\title{Reading a Sensitivity Analysis}
\description{
The summary of a \code{\link{pelorin}} analysis: the estimate without
confounding, the weakest confounders on the grid that change the conclusion,
and the measured covariates' strengths beside them. \code{coef} gives the
estimates over the grid, \code{as.data.frame} the table of the grid.
}
\usage{
\method{summary}{pelorin}(object, level = 0.95, scale = c("difference", "ratio", "odds ratio"), \dots)
\method{print}{summary.pelorin}(x, digits = max(3L, getOption("digits") - 3L), \dots)
\method{print}{pelorin}(x, digits = max(3L, getOption("digits") - 3L), \dots)
\method{coef}{pelorin}(object, \dots)
\method{as.data.frame}{pelorin}(x, row.names = NULL, optional = FALSE, level = 0.95,
              scale = c("difference", "ratio", "odds ratio"), \dots)
}
\arguments{
  \item{object, x}{a \code{"pelorin"} object, or for \code{print} its summary.}
  \item{level}{the probability of the posterior intervals.}
  \item{scale}{for a binary outcome, the scale of the effect:
    \code{"difference"}, the risk difference; \code{"ratio"}, the risk ratio;
    \code{"odds ratio"}, the odds ratio; each computed draw by draw from the
    covered observations' averaged risks under treatment and under control.
    On the ratio scales no effect is 1, and the thresholds are where the
    interval first contains 1 and the estimate crosses 1. A continuous
    outcome has only the difference.}
  \item{digits}{the significant digits printed.}
  \item{row.names}{row names for the table, or \code{NULL}.}
  \item{optional}{unused, for compatibility with the generic.}
  \item{\dots}{unused.}
}
\details{
The reference cell is the cell nearest no confounding (\code{zetaY = 0},
\code{zetaZ = 0}); its estimate fixes the conclusion whose change is sought.
For every \code{zetaZ} of the grid, the summary finds the \code{zetaY}
nearest the reference row at which, moving away from it, the interval first
contains zero (the conclusion is no longer significant) and at which the
estimate first crosses zero (its sign changes), interpolating linearly between
the grid's rows. These are the points where the contours of
\code{\link{plot.pelorin}} cross the grid's columns. A threshold is
\code{NA} where the conclusion holds over the whole column. The weakest
confounder is the threshold point nearest the origin.
}
\value{
\code{summary} returns an object of class \code{"summary.pelorin"}, a list
with, among others, \code{reference} (the reference cell's row of the grid
table), \code{significant} (whether its interval excludes zero),
\code{thresholds} (a data frame of \code{zetaZ} and the thresholds
\code{significance} and \code{zero}), \code{weakest} (a matrix with rows
\code{significance} and \code{zero} and columns \code{zetaY} and
\code{zetaZ}), \code{key.cells} (the reference cell and the first grid cells
at which the conclusion has changed) and \code{benchmarks}.

\code{coef} returns a matrix of the posterior means, rows \code{zetaY} and
columns \code{zetaZ}; \code{as.data.frame} a data frame with one row per cell
and the columns \code{zetaY}, \code{zetaZ}, \code{estimate}, \code{sd},
\code{lower} and \code{upper}.
}
\seealso{\code{\link{pelorin}}, \code{\link{plot.pelorin}}, \code{\link{toLatex.pelorin}}}
\examples{
data(birthwt, package = "MASS")
set.seed(2)
fit <- pelorin(bwt ~ age + lwt + ht, data = birthwt, treatment = "smoke",
               zetaY = c(-1, 0, 1), zetaZ = c(0, 1), n.sim = 50, n.burn.init = 50,
               n.burn.cell = 10, n.thin = 1, n.thread = 1)
summary(fit)
coef(fit)
head(as.data.frame(fit, level = 0.9))
}
\keyword{models}
