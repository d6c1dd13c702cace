\name{bartOutcome}
\alias{bartOutcome}
\alias{print.pelorinOutcomeModel}
\title{The Outcome's BART Prior}
\description{
The prior of the BART fit of the outcome in \code{\link{pelorin}}: how much
it shrinks the trees' leaf values and how strongly it keeps the trees
shallow.
}
\usage{
bartOutcome(k = 2, power = 2)
\method{print}{pelorinOutcomeModel}(x, \dots)
}
\arguments{
  \item{k}{the leaf prior's shrinkage: every leaf value has prior standard
    deviation \eqn{0.5 / (k \sqrt{m})}{0.5 / (k sqrt(m))} on the outcome's
    scaled range, for \eqn{m} trees (75). A positive number; larger values
    shrink more.}
  \item{power}{the tree prior's depth penalty: a node at depth \eqn{d}
    splits with probability \eqn{0.95 / (1 + d)^{power}}{0.95 / (1 + d)^power}.
    A positive number; smaller values allow deeper trees, which capture
    interactions, among them those of the treatment with the covariates.}
  \item{x}{an outcome model.}
  \item{\dots}{unused.}
}
\details{
The defaults are the usual BART prior (Chipman, George and McCulloch 2010).
It regularizes the effect's variation from unit to unit: the fitted effects
are pulled toward their average. Where the treated and the controls differ
in the covariates that modify the effect, that biases the ATT toward the ATE
and the ATC toward it from the other side. In simulations with a strongly
heterogeneous effect (\code{bench/population.R}: 400 observations, a
unit-level effect with standard deviation 2.5 that grows with a covariate of
the treatment, a hidden confounder analysed at its true cell, 300
replications), \code{bartOutcome(k = 1, power = 1)} reduced the bias of the
ATT from -0.12 to -0.08 and of the ATC from 0.13 to 0.09 (posterior sd
about 0.23), and raised the coverage of the 95\% intervals of
\code{target = "population"} from 89 to 93\% for the ATT and the ATC and
from 94 to 95\% for the ATE (Monte Carlo standard errors 1.3 to 1.8\%), at
the same run time. Where the effect varied little
(\code{bench/coverage.R}) coverage stayed at 95\%.

A less regularized fit mixes more slowly. At the defaults' draws and
without confounding its chains had an effective sample size of 1165 on
\code{MASS::birthwt} and 715 on a simulated data set, against 1797 and 1334
with the default prior, and at 70\% of the bound on \code{zetaY} (the edge
of the default grid, see \code{\link{pelorin}}) the simulated data's cells
fell to 14 (R-hat 1.11) at \code{zetaZ = 1}, against 253
(\code{bench/bound_margin.R}, 4 seeds). Give it more draws (\code{n.sim},
\code{n.thin}) and heed the summary's mixing warnings.

A binary outcome's probit BART takes the same prior on its latent scale.
}
\value{
An object of class \code{"pelorinOutcomeModel"} for the \code{outcome.model}
argument of \code{\link{pelorin}}.
}
\references{
Chipman, H. A., George, E. I. and McCulloch, R. E. (2010). BART: Bayesian
additive regression trees. \emph{The Annals of Applied Statistics}
\bold{4}(1), 266--298. \doi{10.1214/09-AOAS285}
}
\seealso{\code{\link{pelorin}}, \code{\link{bartTreatment}}}
\examples{
bartOutcome(k = 1, power = 1)
\donttest{
data(birthwt, package = "MASS")
set.seed(1)
fit <- pelorin(bwt ~ age + lwt + ptl + ht + ui, data = birthwt, treatment = "smoke",
               estimand = "ATT", zetaY = c(0, 0.5), zetaZ = c(0, 0.5), n.sim = 400,
               n.thread = 2, outcome.model = bartOutcome(k = 1, power = 1))
summary(fit)
}
}
