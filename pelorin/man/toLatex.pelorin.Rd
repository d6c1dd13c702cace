\name{toLatex.pelorin}
\alias{toLatex.pelorin}
\alias{toLatex.summary.pelorin}
\alias{toHTML.pelorin}
\alias{toHTML.summary.pelorin}
\alias{print.pelorinHTML}
\alias{knit_print.pelorinHTML}
\alias{knit_print.pelorinLatex}
\title{Tables of a Sensitivity Analysis for a Paper}
\description{
The summary of a \code{\link{pelorin}} analysis as a LaTeX or HTML table: the
key cells of the grid (no confounding, and the first cells at which the
interval contains zero and at which the estimate has crossed zero), for
every \code{zetaZ} the \code{zetaY} at which the conclusion changes, the
robustness value, and the benchmarks with the estimate at each.
}
\usage{
\method{toLatex}{pelorin}(object, level = 0.95, scale = "difference", \dots)
\method{toLatex}{summary.pelorin}(object, digits = 3L, caption = NULL, label = NULL, \dots)
\method{toHTML}{pelorin}(x, level = 0.95, scale = "difference", \dots)
\method{toHTML}{summary.pelorin}(x, digits = 3L, \dots)
\method{print}{pelorinHTML}(x, \dots)
}
\arguments{
  \item{object, x}{a \code{"pelorin"} object or its summary.}
  \item{level}{the probability of the posterior intervals.}
  \item{scale}{for a binary outcome, the scale of the effect: \code{"difference"}, \code{"ratio"} or \code{"odds ratio"} (see \code{\link{summary.pelorin}}).}
  \item{digits}{the significant digits shown.}
  \item{caption}{the table's caption, LaTeX ready; \code{NULL} describes the analysis.}
  \item{label}{a LaTeX label, or \code{NULL} for none.}
  \item{\dots}{passed on to the summary's method.}
}
\value{
\code{toLatex}: a character vector of class \code{c("pelorinLatex", "Latex")}, one line each, of a
\code{table} environment with a \code{tabular} each for the key cells, the
thresholds, the robustness value and the benchmarks (when there are any).
\code{toHTML}: a character vector of class \code{"pelorinHTML"} with the
same tables in HTML.

In an R Markdown document either renders as tables without
\code{results = "asis"}: \code{toHTML()} in HTML output and \code{toLatex()}
in PDF output (their \code{knitr::knit_print} methods); in other outputs they
show as text.
}
\seealso{\code{\link{summary.pelorin}}}
\examples{
data(birthwt, package = "MASS")
set.seed(4)
fit <- pelorin(bwt ~ age + lwt + ht, data = birthwt, treatment = "smoke",
               zetaY = c(-1, 0, 1), zetaZ = c(0, 1), n.sim = 400, n.burn.init = 100,
               n.burn.cell = 20, n.thin = 1, n.thread = 1)
toLatex(fit)
toHTML(summary(fit))
}
\keyword{print}
