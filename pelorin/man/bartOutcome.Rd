\name{bartOutcome}
\alias{bartOutcome}
\alias{print.pelorinOutcomeModel}
\title{The Outcome's BART Prior}
\description{
The prior of the BART fit of the outcome in \code{\link{pelorin}}: how much
it shrinks the trees' leaf values, how strongly it keeps the trees
shallow and how often they split on the treatment.
}
\usage{
bartOutcome(k = 2, power = 2, treatment.split = 1)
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
  \item{treatment.split}{the tree prior's weight of the treatment among the
    predictors a rule splits on, each covariate's weight being 1: a node
    none of whose ancestors splits on the treatment proposes it with
    probability \code{treatment.split / (treatment.split + p)}, for the
    \eqn{p}{p} covariates that still have a cut there. A positive number; larger values let
    more trees split on the treatment, so that the two arms' outcome
    surfaces are fitted more separately and the effect's variation is shrunk
    less toward a common effect.}
  \item{x}{an outcome model.}
  \item{\dots}{unused.}
}
\details{
The defaults are the usual BART prior (Chipman, George and McCulloch 2010),
with the treatment chosen as often as any covariate. It regularizes the
effect's variation from unit to unit: the fitted effects are pulled toward
their average. Where the treated and the controls differ in the covariates
that modify the effect, that biases the ATT toward the ATE and the ATC
toward it from the other side. A heavier \code{treatment.split} removes most
of the ATT's share of that bias: the trees then fit each arm's surface on
its own. In the simulations below the ATC's share stayed: it comes from
the treated arm's surface where few units are treated, whose leaves the
prior shrinks, and a smaller \code{k} shrinks them less.

In simulations with a strongly heterogeneous effect
(\code{bench/population.R}: 400 observations, a unit-level effect with
standard deviation 2.5 that grows with a covariate of the treatment, a
hidden confounder analysed at its true cell, 300 replications), the 95\%
intervals of \code{target = "population"} covered the population's ATE,
ATT and ATC as follows (Monte Carlo standard errors 1.3 to 1.8\%; bias of
the ATT and ATC; posterior sd about 0.23):
\tabular{lccc}{
  prior \tab ATE \tab ATT (bias) \tab ATC (bias) \cr
  default \tab 94\% \tab 89\% (-0.118) \tab 89\% (+0.129) \cr
  \code{treatment.split = 4} \tab 94\% \tab 92\% (-0.070) \tab 91\% (+0.116) \cr
  \code{treatment.split = 8} \tab 94\% \tab 94\% (-0.045) \tab 90\% (+0.115) \cr
  \code{k = 1, power = 1} \tab 95\% \tab 93\% (-0.084) \tab 93\% (+0.087) \cr
  \code{k = 1, treatment.split = 4} \tab 95\% \tab 95\% (-0.060) \tab 93\% (+0.085) \cr
}
all at the same run time (\code{bench/library-cost.R}). Where the effect
varied little (\code{bench/coverage.R}) coverage stayed at 95\%.

A less regularized fit mixes more slowly, most of all as the confounder
nears its bound, where \eqn{U} explains almost all of the residual variance:
each unit's \eqn{U} is then nearly fixed by its residual, and a fit that can
follow more patterns absorbs part of \eqn{U}'s, so that the chain moves
between the fit and \eqn{U}'s configurations in small steps. At the
defaults' draws and without confounding, \code{bartOutcome(k = 1,
treatment.split = 4)} had an effective sample size of 1577 on
\code{MASS::birthwt} and 765 on a simulated data set, against 1797 and 1334
with the default prior (\code{k = 1, power = 1}: 1165 and 715); at 70\% of
the bound on \code{zetaY} (the edge of the default grid, see
\code{\link{pelorin}}) the simulated data's cells fell to 87 at
\code{zetaZ = 0} and 68 at \code{zetaZ = 1} (R-hat up to 1.04), against 199
and 227 with the default prior (\code{k = 1, power = 1}: 63 and 89;
\code{bench/bound_margin.R}, 4 seeds, the smallest over them). Give it more
draws (\code{n.sim}, \code{n.thin}) and heed the summary's mixing warnings.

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
bartOutcome(k = 1, treatment.split = 4)
\donttest{
data(birthwt, package = "MASS")
set.seed(1)
fit <- pelorin(bwt ~ age + lwt + ptl + ht + ui, data = birthwt, treatment = "smoke",
               estimand = "ATT", zetaY = c(0, 0.5), zetaZ = c(0, 0.5), n.sim = 400,
               n.thread = 2, outcome.model = bartOutcome(k = 1, treatment.split = 4))
summary(fit)
}
}
