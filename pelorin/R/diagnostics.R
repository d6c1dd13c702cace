# Convergence and Monte Carlo error of a set of Markov chains, as Vehtari,
# Gelman, Simpson, Carpenter and Buerkner (2021, "Rank-normalization,
# folding, and localization: an improved R-hat for assessing convergence of
# MCMC", Bayesian Analysis 16, 667-718) define them. Every function takes a
# matrix of draws with one column per chain (a vector is one chain) and
# returns NA where the quantity is not defined: draws that are not all finite,
# draws that are all equal, or chains of fewer than four draws.

# The rank-normalized split R-hat: the larger of the R-hat of the
# rank-normalized draws (bulk) and of the rank-normalized folded draws (tail).
rhat <- function(draws) {
  draws <- as_draws_matrix(draws)
  if (!diagnosable(draws)) return(NA_real_)
  split <- split_chains(draws)
  bulk <- basic_rhat(rank_normalize(split))
  tail <- basic_rhat(rank_normalize(fold(split)))
  max(bulk, tail)
}

# The effective sample size of the rank-normalized split chains: how well the
# centre of the distribution is explored.
ess_bulk <- function(draws) {
  draws <- as_draws_matrix(draws)
  if (!diagnosable(draws)) return(NA_real_)
  basic_ess(rank_normalize(split_chains(draws)))
}

# The effective sample size each split chain has on its own, summed over the
# chains, of the rank-normalized draws: what the bulk ESS would be if the
# chains agreed. Unlike the bulk ESS it does not fall when chains disagree,
# so it gives the chance level of R-hat for chains of one distribution.
ess_within_chains <- function(draws) {
  draws <- as_draws_matrix(draws)
  if (!diagnosable(draws)) return(NA_real_)
  normalized <- rank_normalize(split_chains(draws))
  sum(apply(normalized, 2L, function(chain) {
    if (diff(range(chain)) == 0) return(0)
    basic_ess(matrix(chain))
  }))
}

# The smaller of the effective sample sizes of the 5% and 95% quantiles: how
# well the tails are explored.
ess_tail <- function(draws) {
  draws <- as_draws_matrix(draws)
  if (!diagnosable(draws)) return(NA_real_)
  min(quantile_ess(draws, 0.05), quantile_ess(draws, 0.95))
}

# The effective sample size of the mean: that of the split chains as they
# are, without rank normalization, which the mean's error needs where the
# bulk ESS describes the ranks.
ess_mean <- function(draws) {
  draws <- as_draws_matrix(draws)
  if (!diagnosable(draws)) return(NA_real_)
  basic_ess(split_chains(draws))
}

# The Monte Carlo standard error of the mean of all draws.
mcse_mean <- function(draws) {
  draws <- as_draws_matrix(draws)
  if (!diagnosable(draws)) return(NA_real_)
  stats::sd(as.vector(draws)) / sqrt(ess_mean(draws))
}

# The Monte Carlo standard error of the prob quantile of all draws: half the
# distance between the draws' quantiles at the ends of a central 68% interval
# for the quantile's position, whose spread comes from an effective sample
# size. The positions are read by interpolating between the sorted draws,
# where posterior takes the draws at their floor and ceiling: for the 2.5%
# quantile of 2000 draws those add two draws to an interval of about
# fourteen, and the error across seeds was about 20% below the one reported
# (bench/mcse_seeds.R). The effective sample size is that of the quantile's
# indicator, but beyond the 5% and 95% quantiles no more than the tail ESS:
# an indicator that rare switches too seldom in a chain for its own
# autocorrelations to show slow mixing, and over seeds its ESS made the 2.5%
# quantile's error of a slowly mixing cell 30% too small (simulated data at
# (1, 1) in bench/mcse_seeds.R; 1.5 times too small for an AR(1) chain with
# coefficient 0.98), where the tail ESS keeps it within about 15%.
mcse_quantile <- function(draws, prob) {
  if (!is.numeric(prob) || length(prob) != 1L || !is.finite(prob) || prob <= 0 || prob >= 1)
    stop("'prob' must be a single number strictly between 0 and 1", call. = FALSE)
  draws <- as_draws_matrix(draws)
  if (!diagnosable(draws)) return(NA_real_)
  ess <- quantile_ess(draws, prob)
  tail <- if (prob < 0.05 || prob > 0.95) ess_tail(draws) else NA_real_
  if (is.finite(tail)) ess <- min(ess, tail)
  if (!is.finite(ess)) return(NA_real_)
  positions <- stats::qbeta(stats::pnorm(c(-1, 1)), ess * prob + 1, ess * (1 - prob) + 1)
  diff(stats::quantile(as.vector(draws), positions, names = FALSE)) / 2
}

as_draws_matrix <- function(draws) {
  if (!is.numeric(draws)) stop("'draws' must be a numeric matrix, one column per chain", call. = FALSE)
  draws <- as.matrix(draws)
  storage.mode(draws) <- "double"
  draws
}

diagnosable <- function(draws) {
  nrow(draws) >= 4L && ncol(draws) >= 1L && all(is.finite(draws)) &&
    diff(range(draws)) > 0
}

# The first and the second half of every chain as chains of their own; of an
# odd number of draws the middle one is left out.
split_chains <- function(draws) {
  n <- nrow(draws)
  half <- n %/% 2L
  cbind(draws[seq_len(half), , drop = FALSE], draws[(n - half + 1L):n, , drop = FALSE])
}

# Normal scores of the ranks of all draws pooled, ties given their average
# rank: (rank - 3/8) / (S + 1/4), Blom's offsets, mapped by the normal quantile.
rank_normalize <- function(draws) {
  ranks <- rank(as.vector(draws), ties.method = "average")
  scores <- stats::qnorm((ranks - 3 / 8) / (length(ranks) + 1 / 4))
  matrix(scores, nrow(draws), ncol(draws))
}

# Distances from the median of all draws, whose R-hat sees chains that differ
# in spread.
fold <- function(draws) {
  abs(draws - stats::median(draws))
}

# R-hat from the within-chain variance W and the between-chain variance B of
# chains of n draws: sqrt(var+ / W), var+ = (n - 1) / n W + B / n.
basic_rhat <- function(chains) {
  n <- nrow(chains)
  within <- mean(apply(chains, 2L, stats::var))
  between <- n * stats::var(colMeans(chains))
  if (within == 0) return(if (between > 0) Inf else NA_real_)
  sqrt(((n - 1) / n * within + between / n) / within)
}

# The effective sample size of chains of n draws: S / tau, where tau is the
# integrated autocorrelation time, estimated as in the paper above. The
# autocorrelations are combined over the chains as
# rho_t = 1 - (W - mean over chains of acov_t) / var+ (acov_t with divisor n);
# Geyer's initial positive sequence keeps the sums of pairs
# rho_2k + rho_2k+1 up to the first negative one, his initial monotone
# sequence makes them non-increasing, and the even autocorrelation of the
# pair that ended the sequence, where positive, is added once (the improved
# last term, which lowers the estimator's variance for antithetic chains).
# tau is kept at 1 / log10(S) or more, which caps the estimate for
# antithetic chains at S log10(S).
basic_ess <- function(chains) {
  n <- nrow(chains)
  total <- length(chains)
  if (n < 3L) return(NA_real_)
  acov <- rowMeans(apply(chains, 2L, autocovariance))
  within <- acov[1L] * n / (n - 1)
  pooled <- acov[1L] + if (ncol(chains) > 1L) stats::var(colMeans(chains)) else 0
  if (pooled == 0) return(NA_real_)
  rho <- 1 - (within - acov) / pooled
  kept <- numeric(n)
  kept[1:2] <- c(1, rho[2L])
  t <- 0L
  even <- 1
  odd <- rho[2L]
  while (t < n - 5L && even + odd > 0) {
    t <- t + 2L
    even <- rho[t + 1L]
    odd <- rho[t + 2L]
    if (even + odd >= 0) kept[t + 1:2] <- c(even, odd)
  }
  last <- t
  if (even > 0) kept[last + 1L] <- even
  t <- 0L
  while (t <= last - 4L) {
    t <- t + 2L
    previous <- kept[t - 1L] + kept[t]
    if (kept[t + 1L] + kept[t + 2L] > previous) kept[t + 1:2] <- previous / 2
  }
  tau <- -1 + 2 * sum(kept[seq_len(last)]) + kept[last + 1L]
  total / max(tau, 1 / log10(total))
}

# The autocovariances of one chain at lags 0 .. n - 1, with divisor n, by the
# discrete Fourier transform of the centred chain padded with zeros to at
# least twice its length, so that no lag wraps around.
autocovariance <- function(chain) {
  n <- length(chain)
  padded <- c(chain - mean(chain), numeric(stats::nextn(2L * n) - n))
  transform <- stats::fft(padded)
  Re(stats::fft(Mod(transform)^2, inverse = TRUE))[seq_len(n)] / (length(padded) * n)
}

# The bulk effective sample size of the indicator of draws at or below the
# draws' prob quantile, over split chains.
quantile_ess <- function(draws, prob) {
  indicator <- draws <= stats::quantile(draws, prob, names = FALSE)
  split <- split_chains(indicator + 0)
  if (diff(range(split)) == 0) return(NA_real_)
  basic_ess(split)
}

# The grid's draws as an iterations x chains x cells array, the layout that
# posterior's as_draws_array() and bayesplot's mcmc_*() functions take. The
# cell in row i of zetaY and column j of zetaZ is the variable
# "ATE[i,j]" (the estimand's name), as posterior indexes an array of
# parameters. Chains longer than the shortest lose their last draw, as the
# diagnostics drop it; draws of an object without chains are one chain.
as.array.pelorin <- function(x, scale = c("difference", "ratio", "odds ratio"), ...) {
  x <- on_scale(x, match.arg(scale))
  draws <- matrix(x$draws, dim(x$draws)[1L])
  chain <- x$chains$chain
  if (is.null(chain)) chain <- rep(1L, nrow(draws))
  rows <- split(seq_len(nrow(draws)), factor(chain, levels = sort(unique(chain))))
  length <- min(lengths(rows))
  kept <- vapply(rows, function(row) row[seq_len(length)], integer(length))
  cells <- expand.grid(i = seq_along(x$zetaY), j = seq_along(x$zetaZ))
  array(draws[as.vector(kept), ], c(length, length(rows), ncol(draws)),
        dimnames = list(iteration = NULL, chain = NULL,
                        variable = sprintf("%s[%d,%d]", x$estimand, cells$i, cells$j)))
}

# posterior's draws formats, for users who hand the draws on.
as_draws.pelorin <- function(x, ...) as_draws_array.pelorin(x, ...)

as_draws_array.pelorin <- function(x, ...) posterior::as_draws_array(as.array.pelorin(x, ...))
