\name{summary.pelorin}
\alias{summary.pelorin}
\alias{print.summary.pelorin}
\alias{print.pelorin}
\alias{coef.pelorin}
\alias{as.data.frame.pelorin}
\title{Reading a Sensitivity Analysis}
\description{
The summary of a \code{\link{pelorin}} analysis: the robustness value, the
estimate without confounding, the weakest confounders on the grid that change
the conclusion, and the measured covariates as confounders with the estimate
at each. \code{coef} gives the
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
\code{NA} where the conclusion holds over the whole column; in a column that
reaches beyond the bound (cells that no binary confounder can be, see
\code{\link{pelorin}}) the walk stops at the bound, and the table prints
\dQuote{beyond the bound}: the conclusion holds for every binary confounder
the column can hold. The weakest
confounder is the threshold point whose larger partial \eqn{R^2} (with the
outcome, or with the treatment's latent index; see \code{\link{pelorin}})
is smallest.

When the interval at the reference cell already contains zero, the summary
says so first; the interval thresholds are then where it first
\emph{excludes} zero, the confounding at which the estimate would become
significant, if the grid holds any.

In the column \code{zetaZ = 0}, \eqn{U} does not act on the treatment, but it
can still move the estimate. The sampler imputes \eqn{U} from the outcome's
residuals, and where those differ between treated and controls (in spread or
in shape) the imputed \eqn{U} differs between the arms too, and adjusting for
it moves the estimate; the interval also widens with \code{|zetaY|}, as the
outcome then carries the noise of an unknown \eqn{U}. Both grow as
\code{zetaY} nears the bound (see \code{\link{pelorin}}), where \eqn{U} must
take up nearly all the residual variance. On \code{MASS::birthwt}
(\code{bwt ~ age + lwt + race + ptl + ht + ui + ftv}, bound 1.78 sd), the
estimate at \code{zetaZ = 0} moves by 0.05 posterior sd at 70\% of the bound,
0.29 at 85\% and 0.87 at 99\% (\code{bench/bound_margin.R}). A threshold in
that column marks such a confounder: one that explains much of the outcome
without touching the treatment.

With
\code{confounder.prob = 0.5}, \code{(zetaY, 0)} and \code{(-zetaY, 0)}
describe the same confounder with \eqn{U} recoded, so the column at
\code{zetaZ = 0} has thresholds \eqn{-t} and \eqn{+t}; which of the two
crossings the draws put nearer zero is chance. There the threshold is the mean
distance of both crossings from zero, given on the side where the next column
crosses.

Every threshold is printed with its Monte Carlo standard error in brackets:
the error it inherits, by the delta method through the interpolation, from
the Monte Carlo errors of the two cells it lies between (of their interval
end for the significance threshold, of their estimate for the zero
crossing). It measures how much the threshold would move if the analysis were
run again with another seed. When cells did not mix (a bulk ESS below 100, or
an R-hat above both 1.01 and the level that agreeing chains reach by chance,
\code{rhat.limit}; see \code{\link{pelorin}}), \code{pelorin()} warns once, in
one line, and the summary names them; their figures, and thresholds next to
them, are then not to be trusted. The summary also names every threshold
whose column was walked, from the reference row to the threshold, through
such a cell (\code{mixed = FALSE} in \code{as.data.frame}): rerun with more
draws and burn-in before reporting it. \code{summary()} and the other
methods do not warn. \code{print} of the analysis says in one line whether
every cell mixed.

\subsection{Robustness value}{
The robustness value follows the diagonal on which \eqn{U}'s partial
\eqn{R^2} with the outcome equals its partial \eqn{R^2} with the treatment
(\eqn{r} on both), in the direction that moves the estimate towards zero: on
the grid, the curve \eqn{\zeta_Z = t}, \eqn{\zeta_Y = \pm s \sqrt{r / V(t)}}{zetaY = +-s sqrt(r / V(t))}
with \eqn{t^2 p(1 - p) = r / (1 - r)}{t^2 p (1 - p) = r / (1 - r)}, \eqn{V(t)}
the variance of \eqn{U} given the treatment and the covariates (see
\sQuote{What a binary confounder can be} in \code{\link{pelorin}}). It reports the
smallest \eqn{r} at which the interval contains zero and the one at which
the estimate reaches zero, interpolating the grid bilinearly, both as partial
\eqn{R^2} and on the grid's own scales, and as a multiple of the strongest
covariate's strength \eqn{\sqrt{R^2_Y R^2_Z}}{sqrt(R2.Y R2.Z)}. A confounder
with both partial \eqn{R^2} below the value cannot change the conclusion
along the diagonal. Where the ray leaves the grid before the change, the
value is reported as beyond the grid, with the partial \eqn{R^2} at its edge;
a wider grid finds it. The diagonal also ends before any cell beyond the
bound that the interpolation would read. Its Monte Carlo error is reported where the cells'
Monte Carlo errors are known.
}
}
\value{
\code{summary} returns an object of class \code{"summary.pelorin"}, a list
with, among others, \code{robustness} (a data frame with rows
\code{interval} and \code{estimate} and columns \code{change}, \code{r2},
\code{mc.error}, \code{zetaY}, \code{zetaZ}, \code{multiple} of the
strongest covariate, \code{reached} and \code{grid.edge}, the partial
\eqn{R^2} where the diagonal leaves the grid), \code{reference} (the
reference cell's row of the grid table), \code{significant} (whether its
interval excludes zero),
\code{thresholds} (a data frame of \code{zetaZ} and the thresholds
\code{significance} and \code{zero}), \code{threshold.mcse} (their Monte
Carlo standard errors, \code{NULL} for an analysis without chains),
\code{unmixed} (the cells that did not mix, with their \code{rhat} and
\code{ess}), \code{weakest} (a matrix with rows
\code{significance} and \code{zero} and columns \code{zetaY} and
\code{zetaZ}), \code{key.cells} (the reference cell and the first grid cells
at which the conclusion has changed), \code{benchmarks} (as in
\code{\link{pelorin}}, at the summary's level), \code{off.grid} (the
benchmarks and covariates outside the grid, not drawn on the plot) and
\code{dropped} (the multiples that could not be placed).

\code{coef} returns a matrix of the posterior means, rows \code{zetaY} and
columns \code{zetaZ}; \code{as.data.frame} a data frame with one row per cell
and the columns \code{zetaY}, \code{zetaZ}, \code{estimate}, \code{sd},
\code{lower}, \code{upper}, \code{zetaY.bound}, \code{feasible}, \code{mcse},
\code{ess}, \code{rhat}, \code{mcse.lower}, \code{mcse.upper},
\code{rhat.limit} and \code{mixed} (see the \code{grid} element in
\code{\link{pelorin}}).
}
\seealso{\code{\link{pelorin}}, \code{\link{plot.pelorin}}, \code{\link{toLatex.pelorin}}}
\examples{
data(birthwt, package = "MASS")
set.seed(2)
fit <- pelorin(bwt ~ age + lwt + ht, data = birthwt, treatment = "smoke",
               zetaY = c(-1, 0, 1), zetaZ = c(0, 1), n.sim = 400, n.burn.init = 100,
               n.burn.cell = 20, n.thin = 1, n.thread = 1)
summary(fit)
coef(fit)
head(as.data.frame(fit, level = 0.9))
}
\keyword{models}
