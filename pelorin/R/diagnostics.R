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

# The smaller of the effective sample sizes of the 5% and 95% quantiles: how
# well the tails are explored.
ess_tail <- function(draws) {
  draws <- as_draws_matrix(draws)
  if (!diagnosable(draws)) return(NA_real_)
  min(quantile_ess(draws, 0.05), quantile_ess(draws, 0.95))
}

# The Monte Carlo standard error of the mean of all draws.
mcse_mean <- function(draws) {
  draws <- as_draws_matrix(draws)
  if (!diagnosable(draws)) return(NA_real_)
  stats::sd(as.vector(draws)) / sqrt(ess_bulk(draws))
}

# The Monte Carlo standard error of the prob quantile of all draws: half the
# distance between the draws at the ends of a central 68% interval for the
# quantile's position, whose spread comes from the effective sample size of
# the quantile's indicator.
mcse_quantile <- function(draws, prob) {
  if (!is.numeric(prob) || length(prob) != 1L || !is.finite(prob) || prob <= 0 || prob >= 1)
    stop("'prob' must be a single number strictly between 0 and 1", call. = FALSE)
  draws <- as_draws_matrix(draws)
  if (!diagnosable(draws)) return(NA_real_)
  ess <- quantile_ess(draws, prob)
  if (!is.finite(ess)) return(NA_real_)
  positions <- stats::qbeta(stats::pnorm(c(-1, 1)), ess * prob + 1, ess * (1 - prob) + 1)
  sorted <- sort(as.vector(draws))
  total <- length(sorted)
  lower <- sorted[max(floor(positions[1L] * total), 1L)]
  upper <- sorted[min(ceiling(positions[2L] * total), total)]
  (upper - lower) / 2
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
# integrated autocorrelation time -1 + 2 (P_0 + ... + P_K) over Geyer's
# initial monotone sequence of sums of pairs of autocorrelations
# P_k = rho_2k + rho_2k+1, combined over the chains as
# rho_t = 1 - (W - mean over chains of s_m^2 rho_t,m) / var+. tau is kept at
# 1 / log10(S) or more, which caps the estimate for antithetic chains at
# S log10(S).
basic_ess <- function(chains) {
  n <- nrow(chains)
  total <- length(chains)
  within <- mean(apply(chains, 2L, stats::var))
  between <- if (ncol(chains) > 1L) n * stats::var(colMeans(chains)) else 0
  pooled <- (n - 1) / n * within + between / n
  if (pooled == 0) return(NA_real_)
  # s_m^2 rho_t,m is the autocovariance at lag t with divisor n - 1; written
  # so, a constant chain needs no division by its zero variance.
  weighted <- rowMeans(apply(chains, 2L, autocovariance)) * n / (n - 1)
  rho <- 1 - (within - weighted) / pooled
  pairs <- rho[seq(1L, n - 1L, by = 2L)] + rho[seq(2L, n, by = 2L)]
  first_not_positive <- which(!(pairs > 0))
  if (length(first_not_positive) > 0L) pairs <- pairs[seq_len(first_not_positive[1L] - 1L)]
  tau <- -1 + 2 * sum(cummin(pairs))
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
