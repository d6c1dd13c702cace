\name{plot.pelorin}
\alias{plot.pelorin}
\title{Contour Plot of a Sensitivity Analysis}
\description{
Draws the estimate over the grid of confounder strengths as filled contours
with a colour key in the outcome's units, with the contour where it is zero (solid black) and the contour where its
interval starts to contain zero (dashed orange; where it starts to exclude
zero when the estimate is not significant without confounding) drawn
distinctly, the cell of no confounding marked with a cross, and the
benchmarks as points labelled with the estimate and interval of their own
cells. Uses base graphics, so it draws into any device.
}
\usage{
\method{plot}{pelorin}(x, level = 0.95, benchmarks = TRUE, main = NULL, xlab = NULL,
     ylab = NULL, palette = "Blue-Red 3", outcome.unit = NULL, second.axis = FALSE,
     type = c("contour", "trace", "overlap"), cells = NULL,
     scale = c("difference", "ratio", "odds ratio"), \dots)
}
\arguments{
  \item{x}{a \code{"pelorin"} object.}
  \item{level}{the probability of the posterior intervals.}
  \item{benchmarks}{whether to draw the benchmarks and covariates.}
  \item{main, xlab, ylab}{titles; \code{NULL} describes the analysis in words.}
  \item{palette}{a palette of \code{\link[grDevices]{hcl.colors}}, centred on
    no effect (zero, or 1 on a ratio scale, where the colours follow the
    logarithm of the ratio).}
  \item{scale}{for a binary outcome, the effect drawn: the risk
    \code{"difference"}, the risk \code{"ratio"} or the \code{"odds ratio"}
    (see \code{\link{summary.pelorin}}).}
  \item{outcome.unit}{the name of the outcome's unit, such as
    \code{"grams"}, for the colour key (and for the \code{zetaY} axis when the
    analysis is not standardized). \code{NULL} writes \dQuote{units of} and the
    outcome's name.}
  \item{second.axis}{whether to add, on the right, an axis of \code{zetaY} in
    the outcome's own units (one standard deviation of the outcome per unit of
    a standardized \code{zetaY}). Ignored when the analysis is not standardized or the outcome is binary.}
  \item{type}{\code{"contour"}, the contour plot; \code{"trace"}, every
    chain's draws in the chosen \code{cells}, one panel per cell, titled with
    the cell's R-hat and bulk ESS, each chain in its own colour named in the
    panel's legend, to see whether the chains mixed;
    \code{"overlap"}, the estimated propensities of the treated (above the
    axis) and of the controls (below it), the observations that lie where
    the other arm has little support shaded darker, each observation
    counted by its weight in a weighted analysis (see \sQuote{Overlap} in
    \code{\link{pelorin}}); it returns the fit's overlap check invisibly.}
  \item{cells}{for \code{type = "trace"}: the cells' names as
    \code{\link[=confint.pelorin]{confint}} gives them
    (\code{"zetaY = 1, zetaZ = 1"}), row numbers of \code{as.data.frame(x)},
    or a two-column table of (\code{zetaY}, \code{zetaZ}) pairs (each taken
    to its nearest cell). \code{NULL} shows the cell of no confounding and the
    cell with the largest R-hat.}
  \item{\dots}{passed to \code{plot} when the grid has one row or one column,
    and to each trace panel.}
}
\details{
The horizontal axis is the confounder's effect on the treatment (probit
scale), the vertical axis its effect on the outcome. Each benchmark is drawn at the
confounder that matches its partial \eqn{R^2} (see \code{\link{pelorin}}),
labelled as \code{"1x ht: -269 [-480, -70]"}: the multiple, the covariate,
and the estimate with its interval in the benchmark's own sampled cell. A
circle marks a confounder whose adjustment weakens the effect, a triangle one
whose adjustment strengthens it. The other covariates are small named points
at their own strength. Benchmarks and covariates outside the grid are listed
below the plot. Labels go beside their points; where points lie close
together their labels stack in a column, in the points' order from the top,
each joined to its point by a thin line. No label covers another, a contour
label or the cross of no confounding, and a contour line without room for its
label goes unlabelled.

The colours run symmetrically around zero, so that white marks no effect and
a shade means the same distance from it on either side; the key spans the
estimates reached (on a ratio scale it ticks at round ratios such as 0.5, 1
and 2);
thin labelled lines are contours of the estimate, and faint dots mark the
sampled cells, between which the surface is interpolated linearly. The
threshold contours pass through the values \code{\link{summary.pelorin}}
reports. A red \eqn{\times}{x} marks a cell whose chains did not mix
(\code{mixed = FALSE} in \code{as.data.frame}: a bulk ESS below 100, or an R-hat
above both 1.01 and \code{rhat.limit}; see \code{\link{pelorin}}): the surface there, and any contour through it, is not to be trusted;
look at its chains with \code{type = "trace"} and rerun with more draws and
burn-in (see \code{\link{pelorin}}).

Where the grid reaches beyond what a binary confounder of the analysis's
prevalence can be (\code{feasible = FALSE} in \code{as.data.frame}; see
\sQuote{What a binary confounder can be} in \code{\link{pelorin}}), that part is
hatched (shaded grey by \code{autoplot}), explained under the plot, and the
threshold contours stop at it.

A grid with one row or one column is drawn as the estimate with its interval
along the other parameter.

The layout is made for a figure in a paper: it stays legible and nothing is
cut off on R's default 480 by 480 pixel \code{\link[grDevices]{png}} device and
on a 7 by 7 inch \code{\link[grDevices]{pdf}}; contour labels are kept inside
the frame and the cross of no confounding is drawn over everything else.
\code{\link{autoplot.pelorin}} draws the same plot with \pkg{ggplot2}.
}
\value{
Invisibly, for a two-dimensional grid, a list with elements \code{zero} and
\code{significance}: the drawn threshold contours, as
\code{\link[grDevices]{contourLines}} returns them, with the attribute \code{contour.labels}: a data frame of the
contour labels and their boxes in the plot's coordinates, \code{benchmark.labels}: the points, their labels' anchors
and boxes, and \code{legend}: the legend's left and right ends in device
coordinates (0 to 1). For a grid with one row or
column, the grid table.
}
\seealso{\code{\link{pelorin}}, \code{\link{summary.pelorin}}}
\examples{
data(birthwt, package = "MASS")
set.seed(3)
fit <- pelorin(bwt ~ age + lwt + ht + ui, data = birthwt, treatment = "smoke",
               zetaY = c(-1, 0, 1), zetaZ = c(0, 1, 2), n.sim = 400, n.burn.init = 100,
               n.burn.cell = 20, n.thin = 1, n.thread = 1)
file <- tempfile(fileext = ".png")
png(file)
plot(fit, outcome.unit = "grams", second.axis = TRUE)
dev.off()
}
\keyword{hplot}
