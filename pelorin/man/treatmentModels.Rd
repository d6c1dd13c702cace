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
probitEMTreatment(max.iter = 30L)
probitTreatment(family = c("flat", "normal", "studentt"), scale = NULL, df = 3)
bartTreatment(k = 2, ntree = 50L, keepevery = 1L)
\method{print}{pelorinTreatmentModel}(x, \dots)
}
\arguments{
  \item{max.iter}{the most iterations of the maximum-likelihood fit, at most
    \eqn{10^5}.}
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
every iteration of the sampler, with the current \eqn{U} as offset.
\code{probitTreatment} samples the probit coefficients by data augmentation.
\code{bartTreatment} fits the treatment with a binary BART model, which
allows effects of the covariates that are not linear on the probit scale.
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
