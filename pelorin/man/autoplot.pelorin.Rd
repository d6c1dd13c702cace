\name{autoplot.pelorin}
\alias{autoplot.pelorin}
\title{Contour Plot of a Sensitivity Analysis with ggplot2}
\description{
The plot of \code{\link{plot.pelorin}} as a \pkg{ggplot2} object: the
estimate over the grid as filled contours with the same colours, its contour
lines, the threshold contours where the estimate is zero (solid black) and
where its interval starts to contain zero (dashed orange), the sampled cells,
the covariate benchmarks with the legend of their shapes, the cells whose
chains did not mix (a red \eqn{\times}{x}, explained in the caption), one label
per contour line and the cross of no confounding; for an estimate not
significant without confounding the legend says so. A grid with one row or
one column gives the estimate with its interval along the other parameter.

The benchmarks' labels are placed as \code{plot()} places them, when the plot
is drawn: clear of one another and of the cross, stacked with leaders where
benchmarks lie close. What it leaves out: the contour labels keep away from
the benchmarks by distance rather than by the labels' boxes, so that on a
crowded grid a contour label may touch a benchmark's label, which
\code{\link{plot.pelorin}} never lets happen. The legends sit below the plot.
Available when \pkg{ggplot2} is installed; the method is registered when it is
loaded.
}
\usage{
autoplot.pelorin(object, level = 0.95, benchmarks = TRUE, outcome.unit = NULL,
                 palette = "Blue-Red 3",
                 scale = c("difference", "ratio", "odds ratio"), \dots)
}
\arguments{
  \item{object}{a \code{"pelorin"} object.}
  \item{level}{the probability of the posterior intervals.}
  \item{benchmarks}{whether to draw the covariates.}
  \item{outcome.unit}{the name of the outcome's unit for the key, such as
    \code{"grams"}.}
  \item{palette}{a palette of \code{\link[grDevices]{hcl.colors}}, centred on zero.}
  \item{scale}{for a binary outcome, the effect drawn: the risk
    \code{"difference"}, the risk \code{"ratio"} or the \code{"odds ratio"}, as
    for \code{\link{plot.pelorin}}.}
  \item{\dots}{unused.}
}
\value{A \code{ggplot} object, to print or to extend with further layers.}
\seealso{\code{\link{plot.pelorin}}}
\examples{
if (requireNamespace("ggplot2", quietly = TRUE)) {
  data(birthwt, package = "MASS")
  set.seed(3)
  fit <- pelorin(bwt ~ age + lwt + ht + ui, data = birthwt, treatment = "smoke",
                 zetaY = c(-1, 0, 1), zetaZ = c(0, 1, 2), n.sim = 400, n.burn.init = 100,
                 n.burn.cell = 20, n.thin = 1, n.thread = 1)
  ggplot2::autoplot(fit, outcome.unit = "grams") + ggplot2::theme_minimal()
}
}
\keyword{hplot}
