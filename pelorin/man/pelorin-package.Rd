\name{pelorin-package}
\alias{pelorin-package}
\docType{package}
\title{Sensitivity Analysis for an Unobserved Binary Confounder}
\description{
Sensitivity analysis of a causal treatment-effect estimate to an unmeasured
binary confounder, with Bayesian additive regression trees (BART) for the
outcome.
}
\details{
An observational estimate of a treatment's effect is only as good as the
adjustment for confounders, and some confounders are never measured.
\pkg{pelorin} asks how strong an unmeasured binary confounder \eqn{U} would
have to be to change the conclusion. It assumes two strengths for \eqn{U}, its
effect on the outcome (\code{zetaY}) and on the treatment (\code{zetaZ}, probit
scale), and for every pair on a grid runs a Gibbs sampler that draws \eqn{U}
for every observation, refits the treatment model with \eqn{U} and fits the
outcome with BART (from the companion package \pkg{wendle}) adjusted for
\eqn{U}. The posterior of the effect at each cell is what one would conclude
if a confounder of that strength existed.

The main functions:
\itemize{
  \item \code{\link{pelorin}} runs the analysis over the grid, on every core;
  \item \code{\link{summary.pelorin}} reports the estimate without
    confounding, the weakest confounders that change the conclusion and the
    measured covariates' strengths as benchmarks;
  \item \code{\link{plot.pelorin}} (and \code{\link{autoplot.pelorin}} with
    \pkg{ggplot2}) draws the estimate over the grid with the threshold
    contours and the benchmarks;
  \item \code{\link{toLatex.pelorin}} and \code{toHTML} give tables for a
    paper; \code{\link{confint.pelorin}}, \code{tidy} and \code{glance} the
    numbers in the forms R users know;
  \item \code{\link{probitEMTreatment}} (the default),
    \code{\link{probitTreatment}} and \code{\link{bartTreatment}} choose the
    treatment model.
}
\code{vignette("pelorin")} walks through an analysis from the data to the
sentence in a paper. The intervals describe the average effect in the sample
at hand; see \code{\link{pelorin}} for what they cover and how long an
analysis takes.
}
\references{
Rosenbaum, P. R. and Rubin, D. B. (1983). Assessing sensitivity to an
unobserved binary covariate in an observational study with binary outcome.
\emph{Journal of the Royal Statistical Society, Series B} \bold{45}(2), 212--218.

Imbens, G. W. (2003). Sensitivity to exogeneity assumptions in program
evaluation. \emph{American Economic Review} \bold{93}(2), 126--132.

Chipman, H. A., George, E. I. and McCulloch, R. E. (2010). BART: Bayesian
additive regression trees. \emph{The Annals of Applied Statistics}
\bold{4}(1), 266--298. \doi{10.1214/09-AOAS285}

Hill, J. L. (2011). Bayesian nonparametric modeling for causal inference.
\emph{Journal of Computational and Graphical Statistics} \bold{20}(1),
217--240. \doi{10.1198/jcgs.2010.08162}
}
\seealso{\code{\link{pelorin}}, \code{citation("pelorin")}}
\examples{
data(birthwt, package = "MASS")
birthwt$race <- factor(birthwt$race, labels = c("white", "black", "other"))
set.seed(1)
# A small grid and few draws, to run quickly; see vignette("pelorin") for a
# grid and draws fit for a paper.
fit <- pelorin(bwt ~ age + lwt + race + ht + ui, data = birthwt, treatment = "smoke",
               zetaY = c(-1, 0, 1), zetaZ = c(0, 1), n.sim = 400, n.burn.init = 100,
               n.burn.cell = 20, n.thin = 1, n.thread = 1)
summary(fit)
confint(fit, "zetaY = 0, zetaZ = 0")
}
\keyword{package}
