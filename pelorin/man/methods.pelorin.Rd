\name{methods.pelorin}
\alias{confint.pelorin}
\alias{nobs.pelorin}
\alias{weights.pelorin}
\alias{fitted.pelorin}
\alias{residuals.pelorin}
\alias{coef.summary.pelorin}
\alias{as.data.frame.summary.pelorin}
\alias{tidy.pelorin}
\alias{glance.pelorin}
\title{Standard Methods for a Sensitivity Analysis}
\description{
The methods R users apply to fitted models, for a \code{\link{pelorin}}
analysis. Its parameters are the estimand at each cell of the grid, in the
order of the grid table (\code{zetaY} varying fastest), which is the order of
\code{as.vector(coef(fit))}; each cell is named as in
\code{"zetaY = -1, zetaZ = 0.5"}.
}
\usage{
\method{confint}{pelorin}(object, parm, level = 0.95, \dots)
\method{nobs}{pelorin}(object, \dots)
\method{weights}{pelorin}(object, \dots)
\method{coef}{summary.pelorin}(object, \dots)
\method{as.data.frame}{summary.pelorin}(x, row.names = NULL, optional = FALSE, \dots)
\method{fitted}{pelorin}(object, \dots)
\method{residuals}{pelorin}(object, \dots)
tidy.pelorin(x, conf.int = TRUE, conf.level = 0.95, \dots)
glance.pelorin(x, \dots)
}
\arguments{
  \item{object, x}{a \code{"pelorin"} object, or for \code{coef} and
    \code{as.data.frame} its summary.}
  \item{parm}{the cells, by name or by position; all when missing.}
  \item{level, conf.level}{the probability of the intervals.}
  \item{conf.int}{whether \code{tidy} adds the interval's bounds.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{\dots}{unused.}
}
\details{
Intervals are equal-tailed posterior intervals (quantiles of the draws), the
ones \code{\link{summary.pelorin}} and \code{\link{plot.pelorin}} use. They
describe the effect in the sample at hand; see \code{\link{pelorin}} for what
they cover.

\code{tidy} and \code{glance} are methods for the generics of the
\pkg{generics} package, which \pkg{broom} re-exports: they are registered when
that package is loaded, so \code{broom::tidy(fit)} works without
\pkg{pelorin} depending on either.

An analysis refits its outcome model for every confounder of the grid, so it
has no single set of fitted values or residuals: \code{fitted} and
\code{residuals} stop with an error that says so rather than return
\code{NULL}.
}
\value{
\code{confint}: a matrix with one row per cell and the interval's lower and
upper bounds, headed as \code{\link[stats]{confint}} heads them.
\code{nobs}: the number of observations used (after \code{subset} and the
removal of incomplete ones and of those of weight 0).
\code{weights}: the case weights of those observations, or \code{NULL} when
the analysis is unweighted.
\code{coef(summary(fit))}: a matrix with one row per cell and the columns
\code{Estimate}, \code{Std. Error} (the posterior standard deviation) and the
interval's bounds at the summary's level. \code{as.data.frame(summary(fit))}:
the grid table at the summary's level, as \code{\link{as.data.frame.pelorin}}
gives it.
\code{tidy}: a data frame with one row per cell and the columns
\code{zetaY}, \code{zetaZ}, \code{estimate}, \code{std.error} and, with
\code{conf.int}, \code{conf.low} and \code{conf.high}.
\code{glance}: a data frame of one row: the \code{estimand}; the
\code{estimate}, \code{std.error}, \code{conf.low} and \code{conf.high} at no
confounding (95\%); the robustness values at which the interval contains zero
(\code{robustness.interval}) and the estimate reaches zero
(\code{robustness.estimate}), as partial \eqn{R^2}, \code{NA} beyond the
grid; the weakest confounders at which the interval first
contains zero (\code{significance.zetaY}, \code{significance.zetaZ}) and at
which the estimate crosses zero (\code{zero.zetaY}, \code{zero.zetaZ}),
\code{NA} when not reached; the largest R-hat and the smallest bulk
effective sample size of the cells (\code{rhat.max}, \code{ess.min}); the
numbers of \code{cells}, \code{draws} per cell
and observations (\code{nobs}).
}
\seealso{\code{\link{pelorin}}, \code{\link{summary.pelorin}}, \code{\link{autoplot.pelorin}}}
\examples{
data(birthwt, package = "MASS")
set.seed(2)
fit <- pelorin(bwt ~ age + lwt + ht, data = birthwt, treatment = "smoke",
               zetaY = c(-1, 0, 1), zetaZ = c(0, 1), n.sim = 400, n.burn.init = 100,
               n.burn.cell = 20, n.thin = 1, n.thread = 1)
confint(fit)
confint(fit, "zetaY = 0, zetaZ = 0", level = 0.9)
nobs(fit)
coef(summary(fit))
if (requireNamespace("generics", quietly = TRUE)) {
  generics::tidy(fit)
  generics::glance(fit)
}
}
\keyword{models}
