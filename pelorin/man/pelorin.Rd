\name{pelorin}
\alias{pelorin}
\title{Sensitivity of a Treatment Effect to an Unobserved Binary Confounder}
\description{
Estimates the effect of a binary treatment on a continuous or binary outcome
with Bayesian additive regression trees (BART), and repeats the estimate over a grid
of assumed strengths of an unobserved binary confounder \eqn{U}: its effect on
the outcome (\code{zetaY}) and on the treatment (\code{zetaZ}). For every cell
of the grid a Gibbs sampler draws \eqn{U}, refits the treatment model with
\eqn{U} as an offset and fits the outcome, adjusted by \eqn{U}, with BART. The
result shows how strong a confounder would have to be to change the
conclusion, beside the strengths of the covariates that were measured.
}
\usage{
pelorin(formula, data, treatment, estimand = c("ATE", "ATT", "ATC"),
        treatment.model = probitEMTreatment(), zetaY = NULL, zetaZ = NULL,
        grid.dim = c(9L, 5L), standardize = TRUE, confounder.prob = 0.5,
        n.sim = 2000L, n.burn.init = 500L, n.burn.cell = 100L, n.thin = 2L, n.chain = 2L,
        n.thread = NULL, cluster = NULL, subset = NULL, na.action = na.omit,
        verbose = FALSE, benchmark = NULL, multiples = 1, progress = interactive(),
        outcome = c("auto", "continuous", "binary"), control = NULL,
        target = c("sample", "population"), discard = FALSE, weights = NULL,
        resume = NULL, outcome.model = bartOutcome())
}
\arguments{
  \item{formula}{a formula \code{outcome ~ covariates}. Factors are expanded
    with \code{\link[stats]{model.matrix}}; \code{.} stands for every column
    of \code{data} except the outcome and the treatment. The treatment must not
    appear on the right-hand side.}
  \item{data}{a data frame holding the outcome, the treatment and the covariates.}
  \item{treatment}{the name of the treatment column of \code{data}: 0/1,
    logical, or a factor with two levels (the second level is the treated
    group, as \code{\link[stats]{glm}} codes a binary response).}
  \item{estimand}{\code{"ATE"}, the average effect over everyone;
    \code{"ATT"}, over the treated; \code{"ATC"}, over the controls.}
  \item{treatment.model}{the model of the treatment given the covariates and
    \eqn{U}: \code{\link{probitEMTreatment}()}, \code{\link{probitTreatment}()}
    or \code{\link{bartTreatment}()}.}
  \item{zetaY}{the grid's values of the confounder's effect on the outcome, in
    standard deviations of the outcome when \code{standardize} is \code{TRUE},
    else in the outcome's own units; for a binary outcome, on its probit
    scale (see Details). \code{NULL} chooses \code{grid.dim[1]}
    values symmetric around zero, wide enough for the confounder to explain
    the effect away but within 70\% of what a binary confounder can be (see
    \sQuote{What a binary confounder can be}).}
  \item{zetaZ}{the grid's values of the confounder's effect on the treatment,
    on the probit scale. \code{NULL} chooses \code{grid.dim[2]} values from 0
    to 2. With \code{confounder.prob = 0.5}, negative values add nothing:
    \code{(zetaY, zetaZ)} and \code{(-zetaY, -zetaZ)} describe the same
    confounder with its coding reversed.}
  \item{grid.dim}{the numbers of \code{zetaY} and \code{zetaZ} values of the
    default grid.}
  \item{standardize}{whether \code{zetaY} and the outcome benchmarks are in
    standard deviations of the outcome. Estimates are always reported in the
    outcome's own units. It has no effect for a binary outcome.}
  \item{confounder.prob}{the prior probability that \eqn{U = 1}.}
  \item{n.sim}{the number of posterior draws kept per grid cell, shared by the
    cell's \code{n.chain} chains. The defaults (2000 draws, every second
    iteration) give the thresholds that \code{\link{summary.pelorin}} reports
    on \code{MASS::birthwt} an sd across 12 seeds of 0.01 to 0.03 standard
    deviations of the outcome (0.03, a range of 0.12, at the most sensitive
    column; \code{bench/seed_variation.R}), and its default grid takes about
    4.4 seconds on four threads.}
  \item{n.burn.init}{the burn-in iterations of the first cell of every chain.}
  \item{n.burn.cell}{the burn-in iterations of every later cell, which starts
    from the state of its neighbour on the grid.}
  \item{n.thin}{the iterations per kept draw.}
  \item{n.chain}{the number of chains that sample every cell (see Details);
    at least 2 for the convergence diagnostics.}
  \item{n.thread}{the number of threads, on this machine or on each worker
    (see \sQuote{Where the chains run}). \code{NULL} uses the CPUs the
    process may use, as \code{\link[parallelly]{availableCores}} finds them:
    the option \code{mc.cores} when it is set, a batch scheduler's allocation
    (Slurm, PBS, SGE, LSF), cgroups limits and the affinity that
    \code{taskset} sets, else the machine's cores; a worker takes its
    machine's share.}
  \item{cluster}{a cluster from \code{\link[parallel]{makeCluster}}, or
    \code{NULL}. The chains then run as futures on its nodes, whatever the
    future plan (see \sQuote{Where the chains run}); \pkg{pelorin} must be
    installed on the nodes.}
  \item{subset}{which observations to use, as in \code{\link[stats]{lm}}: a
    logical condition on the columns of \code{data} (\code{NA} counts as
    \code{FALSE}), or row numbers, all positive or all negative. \code{NULL}
    uses every row.}
  \item{na.action}{what to do with observations that have missing values in
    the variables used: \code{na.omit} drops them with a warning,
    \code{na.fail} stops.}
  \item{verbose}{whether to print the number of cells and the running time
    (and, on one thread, a line per cell).}
  \item{progress}{whether to report progress, in cells of the analysis
    sampled (the grid's and the benchmarks'), through \pkg{progressr}: the
    user picks how it is shown with \code{progressr::handlers()}, and
    futures relay it from their workers as they go. On by default in
    interactive sessions and off in scripts and batch jobs (\code{Rscript},
    \code{R CMD BATCH}), whose logs it would fill; \code{progress = TRUE}
    shows it there too. With \code{progressr::handlers(global = TRUE)} the
    user's global handlers show it.}
  \item{outcome}{how the outcome is modelled. \code{"auto"} treats an outcome
    of 0s and 1s, a logical one or a factor with two levels (its second level
    is 1, as \code{\link[stats]{glm}} codes it) as binary, and any other numeric
    outcome (counts included) as continuous; \code{"continuous"} and
    \code{"binary"} say so. Survival responses (\code{Surv()}) and text are
    refused.}
  \item{target}{whose average effect the draws estimate: \code{"sample"}, the
    observations at hand (all, the treated or the controls, as
    \code{estimand} says), or \code{"population"}, the population they were
    drawn from. For the population every kept draw averages the covered
    observations with Bayesian-bootstrap weights (Dirichlet(1, \dots, 1),
    Rubin 1981), drawn from each chain's own stream, so that the intervals
    also carry the variation of the covariates from sample to sample; a
    seeded analysis still gives the same draws on any number of threads or
    nodes. The thresholds, the benchmarks' cells and the robustness value
    follow the target. See \sQuote{What the intervals cover}.}
  \item{discard}{whether to leave out of the estimand the covered observations
    that lie where the other arm has little support (see
    \sQuote{Overlap}); they stay in the outcome and treatment fits.
    \code{summary()} reports how many were left out.}
  \item{weights}{case weights: \code{NULL} (every observation counts once),
    or one finite, non-negative weight per row of \code{data}, not all zero:
    a vector, or an expression such as \code{wt} or \code{2 * wt}. Its names
    are looked up among the columns of \code{data} first, as
    \code{\link[stats]{lm}} does, and then in the environment from which
    \code{pelorin()} is called (\code{subset} is evaluated the same way). A
    weight counts copies of its observation; rows of
    weight 0 are left out. A binary outcome's weights, and those of
    \code{probitTreatment()} and \code{bartTreatment()}, must be whole
    numbers.
    See \sQuote{Weights}. An offset in the formula (\code{offset()}) is
    refused; subtract it from the outcome instead.}
  \item{benchmark}{the covariates to place on the grid as benchmarks, named
    as the formula's terms (a factor is one term: \code{"race"}, not
    \code{"raceblack"}); \code{NULL} takes the three strongest, \code{FALSE}
    none. Each benchmark's cell is sampled too, by chains of its own.}
  \item{multiples}{the multiples of each benchmark's strength to place, as
    in \code{multiples = 1:3} for confounders one, two and three times as
    strong as the covariate.}
  \item{control}{\code{NULL}, or a list of sampling settings
    (\code{n.sim}, \code{n.burn.init}, \code{n.burn.cell}, \code{n.thin},
    \code{n.chain}, \code{n.thread}) used in place of those arguments'
    defaults, so that one object can carry the settings of several analyses,
    as in \code{control = list(n.sim = 500, n.chain = 4)}. A setting given
    both here and as an argument is refused.}
  \item{resume}{\code{NULL}, or the path of a file that keeps the chains as
    they finish, so that an analysis that was interrupted, or lost a worker,
    continues from them: a second call with the same arguments after the
    same \code{set.seed()} samples only the chains the file lacks and returns
    the result an uninterrupted run gives. The file holds a fingerprint of
    what the draws depend on (the data, the grid, the settings, every chain's
    random stream, the packages' versions); a file of another analysis is
    refused. See \sQuote{Where the chains run}.}
  \item{outcome.model}{the prior of the outcome's BART fit,
    \code{\link{bartOutcome}()}: BART's usual prior by default;
    \code{bartOutcome(k = 1, treatment.split = 4)} regularizes less and
    splits on the treatment more often, which follows an effect that varies
    strongly from unit to unit more closely. See
    \sQuote{What the intervals cover}.}
}
\details{
The outcome is standardized and the covariates are put on the scale of a
binary confounder before they reach the sampler: 0/1 columns (including the
dummies of factors) stay as they are, other columns are centred and divided by
two standard deviations.

\subsection{Benchmarks}{
Each measured covariate (a factor, an interaction or any other term of the
formula as one group of its columns) is expressed as the binary confounder
\eqn{U}, with \eqn{P(U = 1) = p} = \code{confounder.prob}, that explains as
much of the outcome and of the treatment as the covariate does given the
other covariates. On the outcome side its partial \eqn{R^2} comes from the
linear regression of the outcome on the covariates and the treatment,
\deqn{R^2_Y = \frac{RSS_{-j} - RSS}{RSS_{-j}},}{R2.Y = (RSS[-j] - RSS) / RSS[-j],}
where \eqn{RSS_{-j}}{RSS[-j]} leaves the term out (for a single column this is
\eqn{t^2 / (t^2 + df)} of its t statistic). On the treatment side it is
taken on the latent scale of the probit of the treatment on the covariates,
whose error has variance 1: if \eqn{v} is the variance of the term's part of
the linear index after regression on the other covariates,
\eqn{R^2_Z = v / (1 + v)}{R2.Z = v / (1 + v)}. The matching confounder is the
cell whose partial \eqn{R^2} (see \sQuote{What a binary confounder can be})
are these:
\deqn{\zeta_Z = \sqrt{\frac{R^2_Z}{(1 - R^2_Z)\,p(1 - p)}}, \qquad
  \zeta_Y = \pm s \sqrt{\frac{R^2_Y}{V(\zeta_Z)}},}{zetaZ = sqrt(R2.Z / ((1 - R2.Z) p (1 - p))),
  zetaY = +-s sqrt(R2.Y / V(zetaZ)),}
with \eqn{s} the residual standard deviation of the outcome regression
(in the grid's units of \code{zetaY}). \code{zetaZ} is taken positive and
\code{zetaY} has the sign of the bias that leaving the covariate out of the
regression causes, so that the grid's estimate at the benchmark moves as
adjusting for such a confounder would move it: towards zero for one that
\emph{weakens} the effect, away from it for one that \emph{strengthens} it.
A confounder \eqn{k} times as strong as a covariate has \eqn{k} times both its
partial \eqn{R^2}; multiples at which one would reach 1, or that lie beyond
the largest grid allowed, are not placed. The strength by which the default
benchmarks are chosen, and of which the robustness value is a multiple, is
the geometric mean \eqn{\sqrt{R^2_Y R^2_Z}}{sqrt(R2.Y R2.Z)}, which the bias
such a confounder causes grows with.

The cell at each benchmark's exact coordinates is sampled as a one-cell
analysis of its own, on one thread, from the random state at the start of
the call: its draws equal those of \code{pelorin()} at those coordinates
with \code{n.thread = 1} after the same \code{set.seed()}. A default grid
grows to hold the benchmarks.
}

\subsection{What a binary confounder can be}{
Each cell's confounder is described by its partial \eqn{R^2}: with the
treatment's latent index given the covariates,
\eqn{R^2_Z = \zeta_Z^2 p(1 - p) / (1 + \zeta_Z^2 p(1 - p))}{R2.Z = zetaZ^2 p (1 - p) / (1 + zetaZ^2 p (1 - p))},
as \eqn{U} is independent of the covariates; and with the outcome given the
treatment and the covariates,
\eqn{R^2_Y = \zeta_Y^2 V(\zeta_Z) / s^2}{R2.Y = zetaY^2 V(zetaZ) / s^2}.
Here \eqn{V(\zeta_Z)}{V(zetaZ)} is the mean over the observations of the
variance of \eqn{U} given their treatment and covariates: \eqn{p(1 - p)} at
\code{zetaZ = 0}, smaller as \code{zetaZ} grows, because the treatment then
tells \eqn{U} apart. It is computed exactly from the probit of the treatment
on the covariates, with its index shifted so that \eqn{U} leaves each
observation's propensity as it is. \eqn{s} is the residual standard
deviation of the least-squares fit of the outcome on the covariates and the
treatment (its residual sum of squares over its degrees of freedom), which
holds the variance \eqn{U} adds: these are the partial \eqn{R^2} that
\code{lm(y ~ x + z + U)} would give with the real \eqn{U} (within about 1\%
in simulations, \code{bench/partial_r2.R}).

So a cell with \eqn{|\zeta_Y| \ge s / \sqrt{V(\zeta_Z)}}{|zetaY| >= s / sqrt(V(zetaZ))}
would explain all of the residual variance or more, which no binary
confounder of prevalence \eqn{p} can: the bound is \eqn{2s} at \code{zetaZ = 0}
with \eqn{p = 1/2}, and widens with \code{zetaZ}. \eqn{s} comes from the
linear fit because it is unbiased for the variance it leaves, and at least
what the more flexible outcome model leaves wherever the linear one fits; so
the bound refuses no cell a confounder could produce there. A default grid
stays within 70\% of the bound, where the sampler mixes as it does at no
confounding (on an outcome far from linear, whose trees leave less residual
variance than the linear fit, the chains slow down from about 70\% of the
bound on; \code{bench/bound_margin.R}). An explicit grid may reach beyond:
its cells there are sampled, have \code{feasible = FALSE} in
\code{as.data.frame(fit)} (with \code{zetaY.bound}, the bound of their
column), are hatched on \code{plot()} and shaded on \code{autoplot()}, and
feed no threshold, contour, robustness value or benchmark; a threshold that
would lie beyond them is reported as \dQuote{beyond the bound}.

A binary outcome is modelled on the latent scale of its probit, whose error
variance is 1 with \eqn{U} in the model:
\eqn{R^2_Y = \zeta_Y^2 V / (\zeta_Y^2 V + 1)}{R2.Y = zetaY^2 V / (zetaY^2 V + 1)}, and
there is no bound, as the latent scale takes any \eqn{U}; its default grid
stays within \code{zetaY} of 10, the limit of an explicit grid.
}

\subsection{What the data must hold}{
The outcome model's trees never make a leaf of fewer than 5 observations, so
they can split on the treatment only with at least 5 treated and 5 control
observations: an analysis with fewer in either arm is refused, since its
estimate would be zero whatever the data. Each arm should hold many more
than that for a useful estimate. The outcome and the covariates must be
finite (missing values are handled by \code{na.action}), and the outcome must
vary on a scale that can be standardized. With
\code{probitTreatment("flat")}, covariates that separate treated from
controls (some combination of them predicts the treatment with certainty)
are refused, since the posterior is then improper; a normal or Student-t
prior, or \code{bartTreatment()}, fits such data. Grids are limited to
\eqn{|zetaY|} of at most 100 standard deviations of the outcome and
\eqn{|zetaZ|} of at most 10, and to at most 1000 values of each. Sizes far
beyond any analysis are refused: \code{n.sim} above \eqn{10^7},
\code{n.burn.init} and \code{n.burn.cell} above \eqn{10^8}, \code{n.thin}
above \eqn{10^6}, \code{n.chain} above 1000, \code{n.thread} above 1024,
and draws of all cells that would not fit in the machine's memory.
}

\subsection{Errors and warnings}{
Every error of the package has the class \code{"pelorin_error"}, and those
about the arguments or the data also \code{"pelorin_input_error"}; every
warning has the class \code{"pelorin_warning"}. When cells did not mix,
\code{pelorin()} warns once with a \code{"pelorin_unmixed_warning"}, whose
fields \code{cells} (\code{zetaY}, \code{zetaZ}, \code{rhat}, \code{ess}) and
\code{thresholds} (\code{surface}, \code{zetaZ}, \code{threshold}) hold the
cells and the thresholds read from them; \code{summary()} names them too.
Observations dropped for missing values give a
\code{"pelorin_missing_values_warning"}. So code can catch one kind:
\preformatted{withCallingHandlers(fit <- pelorin(...),
  pelorin_unmixed_warning = function(w) invokeRestart("muffleWarning"))}
}

\subsection{What the intervals cover}{
By default (\code{target = "sample"}) the posterior of each cell is that of
the average treatment effect over the observations at hand (all of them, the
treated or the controls, as \code{estimand} says), given their covariates: a
sample average effect, not an average over the population the sample was
drawn from, whose covariates would vary from sample to sample;
\code{target = "population"} estimates the latter. The intervals are posterior quantiles of that
effect under the confounder of the cell. The default treatment model,
\code{\link{probitEMTreatment}()}, is a maximum-likelihood fit refitted at
every iteration of the sampler, so the uncertainty of the treatment model
itself is not carried into the intervals; \code{\link{probitTreatment}()} and
\code{\link{bartTreatment}()} draw the treatment model from its posterior and
carry it. In simulations with a hidden binary confounder (\code{bench/coverage.R}:
300 data sets of 400 observations, \eqn{U} of prevalence 1/2 moving the
treatment's probit index by 0.8 and the outcome by 1, default settings), the
95\% intervals at the cell of the confounder's true strengths covered the
sample's average effect on the treated in 95\% of replications and the
population's in 94\% when the unit effects varied little (\eqn{1 + 0.5 x_1}{1 + 0.5 x1});
with strongly varying unit effects (\eqn{1 + 2.5 x_1}{1 + 2.5 x1}) they covered the
sample's in 93\% and the population's in only 79\% (Monte Carlo standard
errors 1.2 to 2.4\%): read them as statements about the sample. With
\code{bartOutcome(k = 1, treatment.split = 4)} the figures were 95, 95, 96
and 83\%.

With \code{target = "population"} each kept draw averages the covered
observations with Bayesian-bootstrap weights, which adds the variation of the
covariates from sample to sample; the outcome fit and its chains are those of
the sample's target. In simulations with a strongly heterogeneous effect
(\code{bench/population.R}: 400 observations, a unit-level effect with
standard deviation 2.5, a hidden confounder analysed at its true cell, 300
replications), the population's 95\% intervals covered the population ATE in
94\% of replications (Monte Carlo standard error 1.4\%), the ATT in 89\%
(1.8\%) and the ATC in 89\% (1.8\%), against 84, 78 and 75\% for the
sample's intervals. The ATT and ATC fall short of 95\% by BART's bias of
those effects (about half a posterior sd, from the regularization of the
effect's variation), which neither target removes. An outcome fit that
splits on the treatment more often and regularizes less,
\code{outcome.model = bartOutcome(k = 1, treatment.split = 4)}, halved the
ATT's bias and cut the ATC's by a third, and raised the population's
coverage to 95\% (1.3\%) for the ATE, 95\% (1.3\%) for the ATT and 93\%
(1.5\%) for the ATC, at the same run time but with chains that mix more
slowly (see \code{\link{bartOutcome}}).
}

\subsection{Weights}{
An observation of weight \eqn{w} counts as \eqn{w} copies of itself, through
the whole analysis: the outcome fit (a continuous outcome's error variance is
\eqn{\sigma^2 / w}{sigma^2 / w}; a binary outcome's observation is \eqn{w}
observations, each with its own latent draw), the treatment model, the draw
of \eqn{U}, each estimand's average over the observations it covers, the
outcome's standardization, the benchmarks' regressions (weighted least
squares and a weighted probit), the mean conditional variance \eqn{V} of
\eqn{U} behind the bound and the partial \eqn{R^2}{R2} of every cell, the
robustness value and the overlap check's fit. So whole weights give, within
Monte Carlo error, the analysis of the data with each row repeated that many
times. Rows of weight 0 leave before anything else, as if they were not in
\code{data} (their missing values included). Weights that are all 1 give the
unweighted analysis draw for draw; equal weights \eqn{c} are \eqn{c} copies of
every row, whose benchmarks and estimates barely move but whose intervals
narrow as for data \eqn{c} times as large.

Survey weights, which say how many units of the population an observation
stands for, should be scaled to sum to the number of observations
(\code{weights = w * length(w) / sum(w)}): the outcome and treatment fits then
weigh each observation's likelihood by its weight, the pseudo-likelihood of
the standard weighted analysis of survey data, which estimates the
population's effects but treats the sample as independent observations (the
design's clusters and strata do not enter the intervals, nor does the
precision that unequal weights cost; weights scaled to sum to Kish's
effective sample size below instead allow for the latter). A binary outcome,
\code{\link{probitTreatment}()} and \code{\link{bartTreatment}()} draw a latent
value for every copy, so they take whole weights only;
\code{\link{probitEMTreatment}()}, the default, takes any. Each of an
observation's copies has its own \eqn{U}, drawn from the conditional they
share, and the observation carries the share of them with \eqn{U = 1}.
\code{print()} and \code{summary()} report a weighted analysis with the sum
of its weights and Kish's effective sample size
\eqn{(\sum w)^2 / \sum w^2}{(sum w)^2 / sum w^2}; \code{weights(fit)} returns
them. With \code{target = "population"} a covered observation of weight
\eqn{w} stands for \eqn{w} sampled units, and its Bayesian-bootstrap weight is
the sum of theirs, a Gamma(\eqn{w}, 1) draw.
}

\subsection{Overlap}{
Every fit checks the overlap of the arms. \code{plot(fit, type = "overlap")}
shows the estimated propensity of each arm, from the probit of the treatment
on the covariates without \eqn{U} (the fit the benchmarks use). The covered
observations that lie where the other arm has little support are found by
the posterior-sd rule of Hill and Su (2013): a BART fit of the outcome on the
covariates and the treatment predicts each of them under the arm it did not
receive, and it is flagged when that prediction's posterior standard
deviation exceeds the largest posterior standard deviation of the fits of
the other arm's own observations by more than one standard deviation of
those. \code{summary()} reports them when they are 5\% of the covered
observations or more. In a weighted analysis an observation counts as its
weight there too: the plot's histograms sum the weights, and the share that
\code{summary()} reports, and compares with 5\%, is of the covered
observations' weight, as for the data with its rows repeated. The check changes no estimate unless
\code{discard = TRUE}. Its fit draws from R's generator and then puts its
state back, so the analysis draws what it would without it.
}

\subsection{The default treatment model}{
\code{probitEMTreatment()} is the default because it needs no prior and is
the same maximum-likelihood probit that places the covariate benchmarks on
the \code{zetaZ} axis, so the grid and the benchmarks speak of one model. It
is also the cheapest of the three: with 2000 observations, 10 covariates and
the default grid on one thread, an analysis cost 1.17 times its outcome BART
fits with it, against 1.28 times with \code{probitTreatment("normal")} and
1.61 times with \code{bartTreatment()} (medians of five rounds on a quiet
server, \code{bench/analysis-bart.R} in the sources). Its price is the
uncertainty it leaves out (above). Choose
\code{probitTreatment("normal")} or \code{"studentt"} to carry the treatment
model's uncertainty, or when covariates are collinear or separate the groups,
and \code{bartTreatment()} when the treatment may depend on the covariates in
a way a probit cannot describe.
}

\subsection{Time and threads}{
The time grows with the number of cells, the iterations per cell
(\code{n.chain * n.burn.cell + n.sim * n.thin} over its chains) and the number
of observations. With the default settings on one thread, a cell takes about
0.8 seconds for the 189 observations of \code{MASS::birthwt} (8 covariate
columns), about 3.2 seconds at 1000 observations and 15 seconds at 5000 (8
covariates, probit EM treatment model; measured on one core of a shared AMD
EPYC server, averaged over a 2 by 2 grid including the chains' longer first
burn-in). A 9 by 5 grid at 1000 observations thus takes about 2.5 minutes of
one core, some 20 seconds on eight.
Each benchmark's cell is sampled besides, by chains of their own with the
first cell's burn-in, so it costs about as much as the first cell of a chain.
The cells are spread over
\code{n.thread} threads, by default every CPU the process may use;
\code{n.thread = 2} or \code{options(mc.cores = 2)} uses fewer, for
instance on a shared machine.
}

\subsection{Where the chains run}{
By default the chains run on this session's threads. Under a
\pkg{future} plan other than the default \code{plan(sequential)}, they
run as futures on the plan's workers: \code{plan(multisession, workers = 2)}
on this machine, \code{plan(cluster, workers = ...)} on other machines,
\code{future.batchtools}' plans as jobs of a batch scheduler such as Slurm
(see \code{vignette("pelorin-cluster")}). \code{cluster = cl} runs them on
the nodes of a \pkg{parallel} cluster, whatever the plan, and sets the plan
back afterwards (which starts the plan's own workers, if it has any, again)
and leaves the cluster as it was. The chains are
shared out, longest first, into one block per worker (one per stretch of
the grid under a plan with no limit on its workers, such as a scheduler's),
and each worker runs its block on its own threads: \code{n.thread} when it is
given, otherwise its machine's CPUs (as \code{\link[parallelly]{availableCores}}
finds them inside the worker, so a scheduler's allocation to the job
counts) divided among the analysis's workers on that machine: all of them
for a plan whose workers run here (multisession, multicore, a local
batchtools backend), the nodes on each host for a cluster, one for a
scheduler's jobs. The draws are those of a run on this session's threads
with the same seed.

Ctrl-C stops the analysis within about a second. Workers on this machine
stop their chains within about a second more; workers elsewhere finish their
block, whose result no later run reads. Since Ctrl-C in a terminal reaches
the workers on this machine too, and can stop one in the middle of a message
to this session, the next call after an analysis on a plan's workers that
stopped early sets the plan again, which starts new workers, before it sends
any chains. A cluster given as \code{cluster =} (or to \code{plan(cluster)})
is the user's and cannot be restarted so: in the rare case that Ctrl-C came
while chains were passing to or from one of its nodes, the next call says
that the cluster must be made again. A worker that dies ends the analysis
with an error (of class \code{pelorin_worker_error}) that names it and
counts the chains lost, once the other workers' chains are in.

Chains that finished are kept: with \code{resume = "file.rds"} each block is
saved to the file as it finishes (on this session's threads the chains then
run in blocks of one chain per thread, longest first, which costs a little
of the threads' use at each block's end); without it, a run that loses a
worker or is interrupted after some blocks finished saves them to a
temporary file and says where. Calling \code{pelorin()} again with the same
arguments after the same \code{set.seed()} and \code{resume} = that file
samples only the missing chains.
}

The cells are sampled by chains. The grid's cells are put on one path through
neighbouring cells (the rows of \code{zetaY}, each walking \code{zetaZ} in the
direction opposite to the previous one), the path is cut into stretches of
5, 4, 3, 2 and 1 cells in turn (shorter ones on a grid of fewer than 36
cells, so that it still has about 12 stretches), and every stretch is walked
by \code{n.chain} chains,
in turn forwards and backwards, so that the chains of a cell arrive from
opposite sides. A chain's first cell has \code{n.burn.init} burn-in
iterations; every later cell starts from the state the chain left in its
neighbour, with \code{n.burn.cell}. Each chain keeps its share of the cell's
\code{n.sim} draws. Every chain has its own L'Ecuyer-CMRG random-number
stream, derived from one draw of the session's generator as
\code{\link[parallel]{nextRNGStream}} derives streams, and the layout depends
only on the grid and the settings: threads and cluster nodes only decide which
chain runs where. So \code{set.seed} gives the same draws on any number of
threads and on a cluster of any size. The pool starts the longest chains
first and the short ones fill the gaps, so that every thread stays busy to
the end on grids with at least twice as many cells as threads.

The cells' chains give each cell a rank-normalized split R-hat, a bulk
effective sample size (ESS) and a Monte Carlo standard error of its mean, as
Vehtari, Gelman, Simpson, Carpenter and Buerkner (2021) define them and the
\pkg{posterior} package computes them (\code{as.array(fit)} hands the draws
to it), and Monte Carlo standard errors of its interval ends. Chains of
fewer than four draws have none of these (\code{NA}).

A cell is marked as not mixed (\code{mixed = FALSE}) when its bulk ESS is
below 100, or when its R-hat is above 1.01 and above \code{rhat.limit}, the
value that chains of one distribution exceed by chance in one cell of
10,000 at the cell's effective draws per chain (R-hat\eqn{^2 - 1}{^2 - 1} is
then about a chi-square with \eqn{m - 1} degrees of freedom over
\eqn{m - 1} and over the effective draws of each of the \eqn{m} split
chains). With a few hundred effective draws, chains that agree pass 1.01
often; chains that hold separate levels a within-chain sd apart are marked in
nearly every cell, and those that agree in almost none (the tests check both
with chains of known behaviour). \strong{A marked cell's chains disagree or
hold too few effective draws, so its figures are not yet the posterior's:
rerun with more draws and burn-in (\code{n.sim}, \code{n.burn.init}) before
reporting them.} \code{plot(fit, type = "trace")} shows their chains.

The chains of a stretch start far apart, so that a cell whose posterior has
more than one mode is not hidden by chains that all found the same one: the
first chain draws \eqn{U} from its prior, the second starts with \eqn{U = 1}
on the observations where a least-squares fit of the outcome on the
covariates and the treatment leaves a residual of the sign opposite to the
first cell's \code{zetaY} (where the likelihood least wants it). Such a cell,
at strong confounders (large \code{|zetaY|} with small \code{zetaZ}), would
show as chains that each keep to their own level in
\code{plot(fit, type = "trace")}, with an R-hat well above 1.01. Every
marked cell has a red cross on the contour plot, and
\code{summary} warns about each threshold read from such cells. Their
estimate and interval are then the average of chains that disagree, not the
posterior: do not report them, or thresholds read from them. Run more draws
and burn-in; where chains still hold to different levels, the posterior there
has several modes that the sampler does not cross, and the grid is best
stopped short of those cells (\code{zetaY}, \code{zetaZ}).

A binary outcome is modelled on the probit scale:
\deqn{P(Y = 1 \mid x, z, U) = \Phi(f(x, z) + \zeta_Y U),}{P(Y = 1 | x, z, U) = Phi(f(x, z) + zetaY U),}
with \eqn{f} fitted by probit BART and \eqn{\zeta_Y U}{zetaY U} handed to it as
an offset, so \code{zetaY} is the confounder's shift of the outcome's latent
index. The treatment model is the same as for a continuous outcome. The
estimate is the risk difference: per posterior draw, the mean over the
covered observations (all, the treated or the controls) and their current
draws of \eqn{U} of \eqn{\Phi(f(x_i, 1) + \zeta_Y u_i) - \Phi(f(x_i, 0) + \zeta_Y u_i)}{Phi(f(x_i, 1) + zetaY u_i) - Phi(f(x_i, 0) + zetaY u_i)}.
The risk ratio and the odds ratio of the two averaged risks come from the
same draws: \code{summary}, \code{plot} and \code{as.data.frame} take
\code{scale = "ratio"} or \code{"odds ratio"}, with the thresholds at 1. A
covariate's partial \eqn{R^2} with a binary outcome is measured as with the
treatment, on the latent scale of a probit regression (of the outcome on the
covariates and the treatment), where the error variance is 1; the default
grid spans \code{zetaY} on that scale, from the treatment's coefficient in
the same regression, up to 10.
}
\value{
An object of class \code{"pelorin"}, a list with
  \item{call}{the call.}
  \item{estimand}{the estimand.}
  \item{zetaY, zetaZ}{the grid.}
  \item{draws}{an array of dimensions \code{n.sim} by \code{length(zetaY)} by
    \code{length(zetaZ)}: the posterior draws of the estimand in each cell, in
    the outcome's units; for a binary outcome, risk differences.}
  \item{grid}{a data frame with one row per cell: \code{zetaY}, \code{zetaZ},
    the posterior mean \code{estimate}, the posterior \code{sd}, the 95\%
    interval \code{lower} to \code{upper} (posterior quantiles), the Monte
    Carlo standard error \code{mcse} of the estimate, the bulk effective
    sample size \code{ess}, the R-hat \code{rhat}, the Monte Carlo
    standard errors \code{mcse.lower} and \code{mcse.upper} of the interval
    ends, \code{zetaY.bound} (the largest \code{|zetaY|} a binary confounder
    can have in the cell's column) and \code{feasible} (whether the cell is
    within it), \code{rhat.limit} (the R-hat above which the cell is
    marked) and \code{mixed}: \code{FALSE} where the cell's chains did not
    mix (see Details), \code{NA} where the draws' chains are not known or
    too short. \code{as.data.frame(fit)} returns it.}
  \item{benchmarks}{a data frame with one row per benchmark and multiple:
    \code{covariate} (the term's name), \code{multiple}, the \code{estimate}
    and 95\% interval \code{lower} to \code{upper} of its own cell,
    \code{zetaY} and \code{zetaZ} on the grid's scales, its partial
    \eqn{R^2} \code{r2.outcome} and \code{r2.treatment}, and
    \code{direction}: whether adjusting for such a confounder
    \code{"weakens"} or \code{"strengthens"} the effect.}
  \item{confounding}{what the benchmarks and the robustness value are computed
    from: every covariate's strengths (\code{covariates}), the benchmarks'
    draws, and the scale that turns the grid's coordinates into partial
    \eqn{R^2}.}
  \item{overlap}{the overlap check: every observation's \code{propensity},
    whether it is \code{treated}, \code{covered} by the estimand and
    \code{flagged} as lying where the other arm has little support, the
    posterior sds behind the rule (\code{factual.sd}, \code{counterfactual.sd},
    and each arm's \code{limit}), whether the flagged ones were
    \code{discarded}, and the case \code{weights} it counts the observations
    by (\code{NULL} when they count equally).}
  \item{settings}{the treatment model, the iteration control, the thread count
    and the other settings used.}
  \item{data}{the names of the outcome and the treatment, the number of
    observations and of treated ones, the outcome's standard deviation,
    whether the outcome is \code{"continuous"} or \code{"binary"}, and in a
    weighted analysis \code{weights}, the case weights of the observations
    used, and \code{zero.weights}, the number of rows of weight 0 left out.}
  \item{chains}{\code{chain}, the chain (1 to \code{n.chain}) of each row of
    \code{draws}, in order within a chain; \code{mu1} and \code{mu0}, arrays
    like \code{draws}: the mean prediction of the outcome under treatment and
    under control of the observations the estimand covers (for a binary
    outcome, their mean risks, from which the ratio scales are computed).}
See \code{\link{summary.pelorin}} and \code{\link{plot.pelorin}} for reading it.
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

Hill, J. and Su, Y.-S. (2013). Assessing lack of common support in causal
inference using Bayesian nonparametrics: implications for evaluating the
effect of breastfeeding on children's cognitive outcomes. \emph{The Annals of
Applied Statistics} \bold{7}(3), 1386--1420.

Rubin, D. B. (1981). The Bayesian bootstrap. \emph{The Annals of Statistics}
\bold{9}(1), 130--134.

Albert, J. H. and Chib, S. (1993). Bayesian analysis of binary and
polychotomous response data. \emph{Journal of the American Statistical
Association} \bold{88}(422), 669--679. \doi{10.1080/01621459.1993.10476321}
}
\seealso{
\code{vignette("pelorin")} for a walk-through;
\code{\link{summary.pelorin}}, \code{\link{plot.pelorin}},
\code{\link{toLatex.pelorin}}, \code{\link{confint.pelorin}},
\code{\link{autoplot.pelorin}}, \code{\link{probitEMTreatment}}.
}
\examples{
data(birthwt, package = "MASS")
birthwt$race <- factor(birthwt$race, labels = c("white", "black", "other"))
set.seed(1)
fit <- pelorin(bwt ~ age + lwt + race + ht + ui, data = birthwt, treatment = "smoke",
               zetaY = c(-1, 0, 1), zetaZ = c(0, 1), n.sim = 400, n.burn.init = 100,
               n.burn.cell = 20, n.thin = 1, n.thread = 1,
               benchmark = c("ht", "race"), multiples = 1:2)
fit
summary(fit)
# The estimate a confounder as strong as ht (or twice as strong) would leave:
summary(fit)$benchmarks[c("covariate", "multiple", "estimate", "lower", "upper")]
summary(fit)$robustness
# The binary outcome low (birth weight under 2.5 kg) on the same covariates:
# the risk difference, and the same draws as a risk ratio.
fit_low <- pelorin(low ~ age + lwt + race + ht + ui, data = birthwt, treatment = "smoke",
                   zetaY = c(-1, 0, 1), zetaZ = c(0, 1), n.sim = 400, n.burn.init = 100,
                   n.burn.cell = 20, n.thin = 1, n.thread = 1)
summary(fit_low)
summary(fit_low, scale = "ratio")
\donttest{
# Two workers on this machine share the chains; the draws are those above.
future::plan(future::multisession, workers = 2)
set.seed(1)
fit2 <- pelorin(bwt ~ age + lwt + race + ht + ui, data = birthwt, treatment = "smoke",
                zetaY = c(-1, 0, 1), zetaZ = c(0, 1), n.sim = 400, n.burn.init = 100,
                n.burn.cell = 20, n.thin = 1, n.thread = 1,
                benchmark = c("ht", "race"), multiples = 1:2)
identical(fit2$draws, fit$draws)
future::plan(future::sequential)
}
}
\keyword{models}
\keyword{htest}
