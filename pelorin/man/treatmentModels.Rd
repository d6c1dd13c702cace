\name{treatmentModels}
\alias{probitEMTreatment}
\alias{probitTreatment}
\alias{bartTreatment}
\alias{print.pelorinTreatmentModel}
\title{Treatment Models}
\description{
Models of the probability of treatment given the covariates and the
unobserved confounder \eqn{U}, for \code{\link{pelorin}}. Each enters \eqn{U}
as the offset \code{zetaZ * U} on the probit scale.
}
\usage{
probitEMTreatment(max.iter = 30L, newton.steps = 1L)
probitTreatment(family = c("flat", "normal", "studentt"), scale = NULL, df = 3)
bartTreatment(k = 2, ntree = 50L, keepevery = 1L)
\method{print}{pelorinTreatmentModel}(x, \dots)
}
\arguments{
  \item{max.iter}{the most iterations of the maximum-likelihood fit, at most
    \eqn{10^5}.}
  \item{newton.steps}{the Newton steps (iterations of the fit) that each
    refit after the first takes from the coefficients of the refit before,
    or \code{NULL} to refit to convergence at every iteration of the sampler
    (at most \code{max.iter} iterations each). The first fit of a chain
    always converges.}
  \item{family}{the prior of the probit coefficients: flat, independent
    normal, or a multivariate Student-t.}
  \item{scale}{the prior scales, intercept first: one value for every
    coefficient, or one per coefficient. \code{NULL} uses 10 for the
    intercept and 2.5 for the coefficients, which refer to covariates on the
    scale \code{\link{pelorin}} gives them (two standard deviations, or 0 to 1
    for binary ones). Not used by the flat prior.}
  \item{df}{the degrees of freedom of the Student-t prior.}
  \item{k}{the BART prior's shrinkage of the tree values: larger values
    shrink more.}
  \item{ntree}{the number of trees, at most \eqn{10^6}.}
  \item{keepevery}{the treatment sampler's iterations per iteration of the
    outcome sampler, at most \eqn{10^6}.}
  \item{x}{a treatment model.}
  \item{\dots}{unused.}
}
\details{
\code{probitEMTreatment} refits a probit regression by maximum likelihood at
every iteration of the sampler, with the current \eqn{U} as offset. The
offset moves the fit only a little from one iteration to the next, so by
default each refit is one Newton step from the coefficients before it, which
keeps the coefficients close to the maximum-likelihood fit of the current
\eqn{U} at about half the cost of iterating to convergence; across seeds
and the cells of the default grid the posterior means and standard
deviations are those of \code{newton.steps = NULL} to within Monte Carlo
error (\code{bench/posterior-check.R} in the sources). A step that the normal
equations cannot take (covariates close to collinear) refits to
convergence.
\code{probitTreatment} samples the probit coefficients by data augmentation.
\code{bartTreatment} fits the treatment with a binary BART model, which
allows effects of the covariates that are not linear on the probit scale.

\code{probitEMTreatment()} is the default of \code{\link{pelorin}} because it
needs no prior and is the maximum-likelihood probit that also places the
covariate benchmarks. Its fit is a point estimate, so its own uncertainty is
not carried into the intervals of the treatment effect; the Bayesian probit
(data augmentation, as Albert and Chib describe) and BART draw the treatment
model from its posterior and carry it. It is the cheapest of the three (see
\code{\link{pelorin}} for figures).
}
\references{
Albert, J. H. and Chib, S. (1993). Bayesian analysis of binary and
polychotomous response data. \emph{Journal of the American Statistical
Association} \bold{88}(422), 669--679. \doi{10.1080/01621459.1993.10476321}

Chipman, H. A., George, E. I. and McCulloch, R. E. (2010). BART: Bayesian
additive regression trees. \emph{The Annals of Applied Statistics}
\bold{4}(1), 266--298. \doi{10.1214/09-AOAS285}
}
\value{
A list of class \code{"probitEMTreatmentModel"}, \code{"probitTreatmentModel"}
or \code{"bartTreatmentModel"}, followed by \code{"pelorinTreatmentModel"}.
}
\seealso{\code{\link{pelorin}}}
\examples{
probitEMTreatment()
probitTreatment("studentt", df = 5)
bartTreatment(ntree = 100)
}
\keyword{models}
