#' Bayesian additive regression trees
#'
#' Fits a sum of \code{ntree} regression trees by the Markov chain Monte Carlo
#' sampler of Chipman, George and McCulloch (2010), drawing from R's own random
#' number generator, so that \code{set.seed} reproduces a fit. A response that
#' holds only 0 and 1 gets the probit model with latent variables.
#' @noRd
NULL

checkCount <- function(value, name, minimum) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || value != round(value) ||
      value < minimum || value > .Machine$integer.max)
    stop(sprintf("'%s' must be a whole number from %d to %d", name, minimum,
                 .Machine$integer.max), call. = FALSE)
  as.numeric(value)
}

checkPositive <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value <= 0)
    stop(sprintf("'%s' must be a single positive number", name), call. = FALSE)
  as.numeric(value)
}

asPredictorMatrix <- function(x, name) {
  if (is.data.frame(x)) x <- data.matrix(x)
  if (is.vector(x) && is.numeric(x)) x <- matrix(x, ncol = 1L)
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x)))
    stop(sprintf("'%s' must be a numeric matrix or data frame", name), call. = FALSE)
  storage.mode(x) <- "double"
  if (!all(is.finite(x)))
    stop(sprintf("'%s' must hold finite values only", name), call. = FALSE)
  x
}

bart <- function(x.train, y.train, x.test = NULL, ntree = 200, ndpost = 1000, nskip = 100,
                 keepevery = 1, k = 2, base = 0.95, power = 2, sigdf = 3, sigquant = 0.9,
                 sigest = NULL, offset = NULL) {
  fit <- bartFit(x.train, y.train, x.test, ntree, ndpost, nskip, keepevery, k, base, power,
                 sigdf, sigquant, sigest, offset, priorCheck = 0L)
  fit$treesize <- NULL
  fit
}

# The sampler behind bart(). priorCheck 1 switches the likelihood off, 2 draws
# a fresh response from the model after every iteration; either way the chain
# then samples the prior, and every tree's size is recorded in treesize.
bartFit <- function(x.train, y.train, x.test, ntree, ndpost, nskip, keepevery, k, base, power,
                    sigdf, sigquant, sigest, offset, priorCheck) {
  x.train <- asPredictorMatrix(x.train, "x.train")
  n <- nrow(x.train)
  if (n < 1L) stop("'x.train' must have at least one row", call. = FALSE)
  if (!(is.numeric(y.train) || is.logical(y.train)) || length(y.train) != n)
    stop("'y.train' must be a numeric vector with one value per row of 'x.train'", call. = FALSE)
  y.train <- as.double(y.train)
  if (anyNA(y.train) || any(!is.finite(y.train)))
    stop("'y.train' must hold finite values", call. = FALSE)
  if (!is.null(x.test)) {
    x.test <- asPredictorMatrix(x.test, "x.test")
    if (ncol(x.test) != ncol(x.train))
      stop("'x.test' must have as many columns as 'x.train'", call. = FALSE)
    if (nrow(x.test) == 0L) x.test <- NULL
  }
  ntree <- checkCount(ntree, "ntree", 1L)
  ndpost <- checkCount(ndpost, "ndpost", 1L)
  nskip <- checkCount(nskip, "nskip", 0L)
  keepevery <- checkCount(keepevery, "keepevery", 1L)
  k <- checkPositive(k, "k")
  base <- checkPositive(base, "base")
  if (base >= 1) stop("'base' must lie in (0, 1)", call. = FALSE)
  if (!is.numeric(power) || length(power) != 1L || !is.finite(power) || power < 0)
    stop("'power' must be a single non-negative number", call. = FALSE)
  sigdf <- checkPositive(sigdf, "sigdf")
  sigquant <- checkPositive(sigquant, "sigquant")
  if (sigquant >= 1) stop("'sigquant' must lie in (0, 1)", call. = FALSE)

  binary <- all(y.train == 0 | y.train == 1)
  if (is.null(offset)) {
    offset <- if (binary) qnorm(min(max(mean(y.train), 1 / (n + 1)), n / (n + 1))) else 0
  }
  if (!is.numeric(offset) || !(length(offset) %in% c(1L, n)) || any(!is.finite(offset)))
    stop("'offset' must be one finite number or one per row of 'x.train'", call. = FALSE)
  # A single offset applies to the test rows as well; one per training row
  # does not carry over to them.
  testOffset <- if (length(offset) == 1L) offset else 0
  offset <- rep_len(as.double(offset), n)

  if (binary) {
    sigest <- 1
  } else if (is.null(sigest)) {
    adjusted <- y.train - offset
    sigest <- if (ncol(x.train) < n - 1L) {
      fit <- lm.fit(cbind(1, x.train), adjusted)
      sqrt(sum(fit$residuals^2) / max(n - fit$rank, 1))
    } else {
      sd(adjusted)
    }
    # NA lets the sampler take the response's spread on its own scale, which
    # neither overflows nor underflows.
    if (!is.finite(sigest) || sigest <= 0) sigest <- NA_real_
  } else {
    sigest <- checkPositive(sigest, "sigest")
  }
  testOffset <- if (is.null(x.test)) NULL else rep_len(as.double(testOffset), nrow(x.test))

  settings <- c(ntree, ndpost, nskip, keepevery, k, base, power, sigdf, sigquant)
  draws <- .Call(C_wendle_bart, x.train, y.train, x.test, settings, as.double(sigest), offset,
                 testOffset, binary, as.integer(priorCheck))
  result <- list(yhat.train = draws$yhat.train, yhat.train.mean = colMeans(draws$yhat.train))
  if (!is.null(x.test)) {
    result$yhat.test <- draws$yhat.test
    result$yhat.test.mean <- colMeans(draws$yhat.test)
  }
  if (binary) {
    result$prob.train.mean <- colMeans(pnorm(draws$yhat.train))
    if (!is.null(x.test)) result$prob.test.mean <- colMeans(pnorm(draws$yhat.test))
  } else {
    result$sigma <- draws$sigma
  }
  result$varcount <- draws$varcount
  result$binary <- binary
  result$offset <- offset
  result$treesize <- draws$treesize
  class(result) <- "wendlebart"
  result
}

# Standard normal draws conditioned to exceed bound, by the sampler's own
# method; for tests of its tail.
normalAbove <- function(n, bound) .Call(C_wendle_normalAbove, as.double(n), as.double(bound))
