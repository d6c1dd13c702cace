\name{bart}
\alias{bart}
\title{Bayesian Additive Regression Trees}
\description{
Fits a sum-of-trees model by the Markov chain Monte Carlo sampler of Chipman,
George and McCulloch (2010). A response that holds only 0 and 1 is fitted by
the probit model with latent variables; any other numeric response by the
normal model with a residual variance.
}
\usage{
bart(x.train, y.train, x.test = NULL, ntree = 200, ndpost = 1000, nskip = 100,
     keepevery = 1, k = NULL, base = 0.95, power = 2, sigdf = 3, sigquant = 0.9,
     sigest = NULL, offset = NULL, nchain = 1, nthread = NULL, keeptrees = FALSE,
     progress = interactive(), weights = NULL)
}
\arguments{
\item{x.train}{numeric matrix or data frame of predictors, one row per observation.}
\item{y.train}{numeric response, one value per row of \code{x.train}.}
\item{x.test}{optional matrix of test rows with the columns of \code{x.train}.}
\item{ntree}{number of trees, at most one million.}
\item{ndpost}{number of kept posterior draws per chain.}
\item{nskip}{burn-in iterations before the first kept draw of each chain.}
\item{keepevery}{iterations per kept draw (thinning).}
\item{k}{shrinkage of the leaf values: the leaf prior's standard deviation is
  0.5 / (k sqrt(ntree)) on the response rescaled to [-0.5, 0.5], or
  3 / (k sqrt(ntree)) on the probit scale. By default 3 for a continuous
  response and 2 for a binary one.}
\item{base, power}{tree prior: a node at depth d splits with probability
  base (1 + d)^-power.}
\item{sigdf, sigquant}{residual variance prior: scaled inverse chi-squared with
  \code{sigdf} degrees of freedom, placed so that the prior probability of
  sigma below \code{sigest} is \code{sigquant}.}
\item{sigest}{rough residual standard deviation; by default that of the
  least-squares fit of the response on the predictors (or the response's own
  standard deviation when there are too few rows), weighted by \code{weights}. It must lie within 1e-100
  and 1e100 times the spread of the response; when the guess cannot be
  computed the sampler takes the response's own spread.}
\item{offset}{one number, or one per training row, that the trees' sum is
  added to. By default 0 for a continuous response and
  \code{qnorm(mean(y.train))} for a binary one (the weighted mean with
  \code{weights}). A single number applies to the
  test rows as well; an offset per training row does not. Offsets of a binary
  response must lie within -38.5 and 38.5 (the probit scale; beyond, the
  normal distribution function is 0 or 1 to double precision). A continuous
  response minus its offsets must span a finite range, and offsets so large
  that \code{y.train - offset} rounds off more than a thousandth of its spread
  are refused.}
\item{nchain}{number of independent chains. With more than one, each chain
  draws from its own L'Ecuyer-CMRG stream (cut from R's generator with
  \code{parallel::nextRNGStream}, so \code{set.seed} still reproduces the run,
  whatever \code{nthread}), and the draws of the chains are stacked, chain
  after chain.}
\item{nthread}{threads the chains run on; by default as many as there are
  chains, up to the CPUs this process may use as
  \code{\link[parallelly]{availableCores}} finds them (the \code{mc.cores}
  option, a batch scheduler's allocation, cgroups limits, the affinity set by
  \code{taskset}). One chain always runs on R's thread and
  draws from R's generator.}
\item{keeptrees}{whether to keep every kept draw's trees, so that
  \code{\link[=predict.wendlebart]{predict}} can fit new rows.}
\item{progress}{whether to show a progress bar (draws done, time elapsed and
  an estimate of the time left, redrawn once a second, from the first second
  of a run on). On by default in interactive sessions.}
\item{weights}{optional case weights, one finite non-negative number per
  training row, not all zero: a row of weight w counts as w copies of itself
  (see Details). Whole numbers for a binary response.}
}
\details{
The sampler draws from R's random number generator, so \code{set.seed}
reproduces a fit. Predictors are split at up to 100 cut points each: the gaps
between distinct values when they are few, an even grid over the range
otherwise.

Every leaf of a tree holds at least 5 training observations (with
\code{weights}, a weight of at least 5: see below). Data in which no
predictor has 5 rows on each side of one of its cut points (in particular
fewer than 10 rows) can never be split, so that every tree would stay a
single leaf and the fit a constant: \code{bart} refuses them with an error.

A run checks for an interrupt (Ctrl-C) about ten times a second, releases
everything it holds and then signals the interrupt as R does. Before it
allocates anything, it estimates the memory it needs and refuses, naming the
argument to change (\code{ntree}, \code{ndpost}, \code{keeptrees}), a run that
cannot fit in the machine's memory. The draws are written into the result's
matrices as they are made, so no second copy of them is ever held.

\subsection{Case weights}{
With \code{weights}, a row of weight w counts as w copies of itself. For a
continuous response its likelihood is that of w observations at its value:
its variance is sigma^2 / w in the leaves' draws, and it adds w squared
residuals, and w degrees of freedom, to the draw of sigma^2. Whole-number
weights therefore give the posterior of the data with each row repeated that
many times; weights need not be whole numbers (a row twice at weight 1/2 is
the row once). Since weights count observations, their scale matters: survey
weights scaled to sum to the number of rows keep the data's own amount of
information.

For a binary response, a row of weight w is w copies, each with its own
latent variable of the probit model; the weights must be whole numbers, and
an iteration's latent draws cost time in proportion to their sum.

Rows of weight zero take no part in the fit: the fit is that of the other
rows alone, and the zero-weight rows' fitted values are predictions, drawn as
for test rows. Weights all equal to 1 are no weights at all, and give the
same draws. Weighted fits take the sampler's general paths for the moves'
sums, and so take longer than unweighted ones.

The minimum leaf size counts copies too: a leaf of a weighted fit holds rows
whose weights sum to at least 5, whatever their number (a single row of
weight 5 may be a leaf; ten rows of weight 1/4 may not), so that the rows
repeated have the same tree prior. Small weights therefore make the trees
coarser, and data in which no predictor has a weight of 5 on each side of a
cut point are refused as above.
}
}
\value{
A list of class \code{"wendlebart"} with
\item{yhat.train}{\code{ndpost * nchain} x \code{nrow(x.train)} matrix of draws
  of the fitted values (probit scale for a binary response), offset included.}
\item{yhat.train.mean}{their posterior means.}
\item{yhat.test, yhat.test.mean}{the same for the test rows, when given.}
\item{sigma}{continuous response only: the draws of the residual standard deviation.}
\item{prob.train.mean, prob.test.mean}{binary response only: posterior mean
  probabilities.}
\item{varcount}{matrix of the number of splits on each predictor in each draw,
  one row per draw; \code{varcount.mean} its column means.}
\item{varprob}{each draw's share of splits on each predictor (\code{NA} in a
  draw without any split), the variable inclusion proportions;
  \code{varprob.mean} their means over the draws, a measure of variable
  importance.}
\item{binary}{whether the probit model was fitted.}
\item{offset, test.offset}{the training offsets used, and the offset that test
  rows and \code{predict} get by default.}
\item{weights}{the weights given, or \code{NULL} without weights (or with
  weights all 1).}
\item{trees}{with \code{keeptrees = TRUE}: the kept trees, in a form that
  \code{saveRDS} keeps.}
\item{y.train, ntree, ndpost, nskip, keepevery, nchain, predictors, elapsed,
  call}{the response, the settings, the predictors' names, the run's
  duration in seconds and the call.}
}
\references{
Chipman, H. A., George, E. I. and McCulloch, R. E. (2010). BART: Bayesian
additive regression trees. \emph{The Annals of Applied Statistics} 4, 266--298.

Gelman, A., Carlin, J. B., Stern, H. S., Dunson, D. B., Vehtari, A. and
Rubin, D. B. (2013). \emph{Bayesian Data Analysis}, 3rd ed. Chapman and
Hall/CRC.

Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and Buerkner, P.-C.
(2021). Rank-normalization, folding, and localization: an improved R-hat for
assessing convergence of MCMC. \emph{Bayesian Analysis} 16, 667--718.
}
\seealso{
\code{\link{predict.wendlebart}}, \code{\link{summary.wendlebart}},
\code{\link{plot.wendlebart}}.
}
\examples{
set.seed(1)
x <- matrix(runif(200 * 3), 200)
y <- sin(2 * pi * x[, 1]) + rnorm(200, sd = 0.1)
fit <- bart(x, y, ntree = 20, ndpost = 100, nskip = 50, keeptrees = TRUE)
fit
sqrt(mean((fit$yhat.train.mean - sin(2 * pi * x[, 1]))^2))
fit$varprob.mean
new <- matrix(runif(5 * 3), 5)
colMeans(predict(fit, new))
}
