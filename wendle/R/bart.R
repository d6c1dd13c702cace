#' Bayesian additive regression trees
#'
#' Fits a sum of \code{ntree} regression trees by the Markov chain Monte Carlo
#' sampler of Chipman, George and McCulloch (2010), drawing from R's own random
#' number generator, so that \code{set.seed} reproduces a fit. A response that
#' holds only 0 and 1 gets the probit model with latent variables.
#' @noRd
NULL

checkCount <- function(value, name, minimum, maximum = .Machine$integer.max) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || value != round(value) ||
      value < minimum || value > maximum)
    stop(sprintf("'%s' must be a whole number from %s to %s", name, format(minimum),
                 format(maximum, scientific = maximum >= 1e6)), call. = FALSE)
  as.numeric(value)
}

checkPositive <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value <= 0)
    stop(sprintf("'%s' must be a single positive number", name), call. = FALSE)
  as.numeric(value)
}

checkFlag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
  value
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
                 keepevery = 1, k = NULL, base = 0.95, power = 2, sigdf = 3, sigquant = 0.9,
                 sigest = NULL, offset = NULL, nchain = 1, nthread = NULL, keeptrees = FALSE,
                 progress = interactive(), weights = NULL) {
  fit <- bartFit(x.train, y.train, x.test, ntree, ndpost, nskip, keepevery, k, base, power,
                 sigdf, sigquant, sigest, offset, priorCheck = 0L, nchain = nchain,
                 nthread = nthread, keeptrees = keeptrees, progress = progress,
                 weights = weights)
  fit$treesize <- NULL
  fit$call <- match.call()
  fit
}

# The sampler behind bart(). priorCheck 1 switches the likelihood off, 2 draws
# a fresh response from the model after every iteration; either way the chain
# then samples the prior, and every tree's size is recorded in treesize.
# splitWeights, one positive number per predictor, weighs the rule prior's
# choice of a predictor (setSplitWeights of the native interface).
bartFit <- function(x.train, y.train, x.test, ntree, ndpost, nskip, keepevery, k, base, power,
                    sigdf, sigquant, sigest, offset, priorCheck, nchain = 1, nthread = NULL,
                    keeptrees = FALSE, progress = FALSE, pieceIterations = NULL,
                    weights = NULL, splitWeights = NULL) {
  x.train <- asPredictorMatrix(x.train, "x.train")
  n <- nrow(x.train)
  if (n < 1L) stop("'x.train' must have at least one row", call. = FALSE)
  if (ncol(x.train) < 1L) stop("'x.train' must have at least one column", call. = FALSE)
  if (!(is.numeric(y.train) || is.logical(y.train)) || length(y.train) != n)
    stop("'y.train' must be a numeric vector with one value per row of 'x.train'", call. = FALSE)
  y.train <- as.double(y.train)
  if (anyNA(y.train) || any(!is.finite(y.train)))
    stop("'y.train' must hold finite values", call. = FALSE)
  weights <- checkWeights(weights, n)
  # Rows of weight zero take no part in the fit: they are fitted as test rows.
  fitted <- if (is.null(weights)) rep(TRUE, n) else weights > 0
  numFitted <- sum(fitted)
  fitWeights <- weights[fitted]
  if (all(fitWeights == 1)) fitWeights <- NULL
  if (!is.null(x.test)) {
    x.test <- asPredictorMatrix(x.test, "x.test")
    if (ncol(x.test) != ncol(x.train))
      stop("'x.test' must have as many columns as 'x.train'", call. = FALSE)
    if (nrow(x.test) == 0L) x.test <- NULL
  }
  ntree <- checkCount(ntree, "ntree", 1L, 1e6)
  ndpost <- checkCount(ndpost, "ndpost", 1L)
  nskip <- checkCount(nskip, "nskip", 0L)
  keepevery <- checkCount(keepevery, "keepevery", 1L)
  base <- checkPositive(base, "base")
  if (base >= 1) stop("'base' must lie in (0, 1)", call. = FALSE)
  if (!is.numeric(power) || length(power) != 1L || !is.finite(power) || power < 0)
    stop("'power' must be a single non-negative number", call. = FALSE)
  sigdf <- checkPositive(sigdf, "sigdf")
  sigquant <- checkPositive(sigquant, "sigquant")
  if (sigquant >= 1) stop("'sigquant' must lie in (0, 1)", call. = FALSE)
  # The variance prior puts sigest at the chi-squared quantile 1 - sigquant,
  # which is infinite once 1 - sigquant rounds to 1.
  if (!is.finite(stats::qchisq(1 - sigquant, sigdf)))
    stop(sprintf(paste("'sigquant' = %s is too small: 1 - sigquant rounds to 1, where the variance",
                       "prior has no quantile; use at least 1e-15"), format(sigquant, digits = 3L)),
         call. = FALSE)
  nchain <- checkCount(nchain, "nchain", 1L, 1000L)
  nthread <- if (is.null(nthread)) min(nchain, defaultThreads()) else
    checkCount(nthread, "nthread", 1L, 1024L)
  keeptrees <- checkFlag(keeptrees, "keeptrees")
  progress <- checkFlag(progress, "progress")

  binary <- all(y.train[fitted] == 0 | y.train[fitted] == 1)
  # The probit's rows of weight w are w copies, each with its own latent draw.
  if (binary && !is.null(fitWeights) && any(fitWeights != round(fitWeights)))
    stop("'weights' must be whole numbers for a binary response", call. = FALSE)
  if (binary && sum(fitWeights) > 4294967295)
    stop("'weights' of a binary response must sum to at most 4294967295", call. = FALSE)
  # A continuous response fits better with the stronger shrinkage at every
  # size we measured (test RMSE on Friedman's and other functions at n = 1e3
  # to 1e5); a binary one does not at n = 1e3.
  k <- if (is.null(k)) (if (binary) 2 else 3) else checkPositive(k, "k")
  if (is.null(offset)) {
    offset <- if (binary) probitOffset(y.train[fitted], fitWeights) else 0
  }
  if (!is.numeric(offset) || !(length(offset) %in% c(1L, n)) || any(!is.finite(offset)))
    stop("'offset' must be one finite number or one per row of 'x.train'", call. = FALSE)
  # A single offset applies to the test rows as well; one per training row
  # does not carry over to them.
  testOffset <- if (length(offset) == 1L) as.double(offset) else 0
  offset <- rep_len(as.double(offset), n)

  if (binary) {
    sigest <- 1
  } else if (is.null(sigest)) {
    sigest <- sigmaGuess(x.train[fitted, , drop = FALSE], (y.train - offset)[fitted], fitWeights)
    # NA lets the sampler take the response's spread on its own scale, which
    # neither overflows nor underflows.
    if (!is.finite(sigest) || sigest <= 0) sigest <- NA_real_
  } else {
    sigest <- checkPositive(sigest, "sigest")
  }
  testOffsets <- if (is.null(x.test)) NULL else rep_len(testOffset, nrow(x.test))

  settings <- list(ntree = ntree, ndpost = ndpost, nskip = nskip, keepevery = keepevery, k = k,
                   base = base, power = power, sigdf = sigdf, sigquant = sigquant,
                   sigest = as.double(sigest), binary = binary, weights = fitWeights,
                   splitWeights = if (is.null(splitWeights)) NULL else as.double(splitWeights))
  numDropped <- n - numFitted
  if (numDropped > 0) {
    x.test <- rbind(x.train[!fitted, , drop = FALSE], x.test)
    testOffsets <- c(offset[!fitted], testOffsets)
  }
  control <- list(nthread = as.integer(nthread), keeptrees = keeptrees, progress = progress,
                  seeds = if (nchain > 1) chainSeeds(nchain) else NULL,
                  pieceIterations = pieceIterations, priorCheck = as.integer(priorCheck))
  started <- proc.time()[["elapsed"]]
  draws <- withPlainErrors(.Call(C_wendle_bart, x.train[fitted, , drop = FALSE],
                                 y.train[fitted], x.test, offset[fitted], testOffsets, settings,
                                 control))
  if (isTRUE(draws$interrupted)) raiseInterrupt()
  if (numDropped > 0) draws <- restoreDroppedRows(draws, fitted)
  if (numDropped > 0 && nrow(x.test) == numDropped) x.test <- NULL
  elapsed <- proc.time()[["elapsed"]] - started

  predictorNames <- colnames(x.train)
  if (is.null(predictorNames)) predictorNames <- paste0("x", seq_len(ncol(x.train)))
  colnames(draws$varcount) <- predictorNames
  result <- list(yhat.train = draws$yhat.train, yhat.train.mean = colMeans(draws$yhat.train))
  if (!is.null(x.test)) {
    result$yhat.test <- draws$yhat.test
    result$yhat.test.mean <- colMeans(draws$yhat.test)
  }
  if (binary) {
    result$prob.train.mean <- probabilityMeans(draws$yhat.train)
    if (!is.null(x.test)) result$prob.test.mean <- probabilityMeans(draws$yhat.test)
  } else {
    result$sigma <- draws$sigma
  }
  result$varcount <- draws$varcount
  result$varcount.mean <- colMeans(draws$varcount)
  result$varprob <- inclusionProportions(draws$varcount)
  result$varprob.mean <- colMeans(result$varprob, na.rm = TRUE)
  result$binary <- binary
  result$offset <- offset
  result$weights <- weights
  result$test.offset <- testOffset
  result$y.train <- y.train
  result$ntree <- ntree
  result$ndpost <- ndpost
  result$nskip <- nskip
  result$keepevery <- keepevery
  result$nchain <- nchain
  result$predictors <- predictorNames
  result$named.predictors <- !is.null(colnames(x.train))
  result$trees <- draws$trees
  result$elapsed <- elapsed
  result$treesize <- draws$treesize
  class(result) <- "wendlebart"
  result
}

# NULL, or the weights as doubles; weights all 1 are no weights at all.
checkWeights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || length(weights) != n)
    stop("'weights' must be a numeric vector with one value per row of 'x.train'", call. = FALSE)
  if (anyNA(weights) || any(!is.finite(weights)))
    stop("'weights' must hold finite values", call. = FALSE)
  if (any(weights < 0)) stop("'weights' must not be negative", call. = FALSE)
  if (all(weights == 0)) stop("'weights' must not all be zero", call. = FALSE)
  if (all(weights == 1)) return(NULL)
  as.double(weights)
}

# qnorm of the share of 1s, kept off 0 and 1 by one observation's share.
probitOffset <- function(y, weights) {
  if (is.null(weights)) return(qnorm(min(max(mean(y), 1 / (length(y) + 1)),
                                         length(y) / (length(y) + 1))))
  total <- sum(weights)
  qnorm(min(max(sum(weights * y) / total, 1 / (total + 1)), total / (total + 1)))
}

# The residual sd of the linear fit, each row counted as its weight many
# rows; the sd where the predictors are too many for it.
sigmaGuess <- function(x, adjusted, weights) {
  if (is.null(weights)) {
    n <- nrow(x)
    if (ncol(x) >= n - 1L) return(sd(adjusted))
    fit <- lm.fit(cbind(1, x), adjusted)
    return(sqrt(sum(fit$residuals^2) / max(n - fit$rank, 1)))
  }
  total <- sum(weights)
  if (ncol(x) < nrow(x) - 1L) {
    fit <- lm.wfit(cbind(1, x), adjusted, weights)
    return(sqrt(sum(weights * fit$residuals^2) / max(total - fit$rank, 1)))
  }
  centre <- sum(weights * adjusted) / total
  sqrt(sum(weights * (adjusted - centre)^2) / max(total - 1, 1))
}

# The draws of rows left out of the fit came as the first test rows; they
# go back among the training rows.
restoreDroppedRows <- function(draws, fitted) {
  numDropped <- sum(!fitted)
  yhat <- matrix(0, nrow(draws$yhat.train), length(fitted))
  yhat[, fitted] <- draws$yhat.train
  yhat[, !fitted] <- draws$yhat.test[, seq_len(numDropped)]
  draws$yhat.train <- yhat
  draws$yhat.test <- if (ncol(draws$yhat.test) > numDropped)
    draws$yhat.test[, -seq_len(numDropped), drop = FALSE]
  draws
}

# colMeans(pnorm(draws)) a block of columns at a time, so that no second
# copy of all the draws is made.
probabilityMeans <- function(draws) {
  means <- numeric(ncol(draws))
  for (first in seq(1L, ncol(draws), by = 1000L)) {
    columns <- first:min(first + 999L, ncol(draws))
    means[columns] <- colMeans(pnorm(draws[, columns, drop = FALSE]))
  }
  means
}

# The CPUs this R process may use: R's "mc.cores" option, a batch
# scheduler's allocation, a cgroups limit or the process's affinity
# (taskset), else the machine's cores, as parallelly::availableCores() finds
# them.
defaultThreads <- function() as.integer(min(1024L, parallelly::availableCores()))

# Share of each draw's splits that use each predictor; NA in draws without
# any split.
inclusionProportions <- function(varcount) {
  totals <- rowSums(varcount)
  shares <- varcount / totals
  shares[totals == 0, ] <- NA
  shares
}

# One L'Ecuyer-CMRG stream per chain, cut from a seed drawn from R's
# generator, so that set.seed() reproduces a run of several chains too.
chainSeeds <- function(nchain) {
  seed <- c(10407L, as.integer(floor(runif(6) * 2147483646) + 1L))
  seeds <- matrix(0L, 6L, nchain)
  for (chain in seq_len(nchain)) {
    seeds[, chain] <- seed[-1L]
    seed <- parallel::nextRNGStream(seed)
  }
  seeds
}

# Native errors carry the routine's call; users should see the text alone.
withPlainErrors <- function(expression) {
  tryCatch(expression, error = function(e) stop(conditionMessage(e), call. = FALSE))
}

# The native run stops at Ctrl-C, releases what it holds and returns; the
# interrupt then goes on as R's own would: to a handler of class
# "interrupt", or back to the top level.
raiseInterrupt <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "interrupted", call = NULL)))
  invokeRestart("abort")
}

# Standard normal draws conditioned to exceed bound (recycled), by the
# sampler's own method for its latent draws; for tests of its tail.
normalAbove <- function(n, bound) .Call(C_wendle_normalAbove, as.double(n), as.double(bound))

# n uniform and n normal draws (the columns) of the chains' generator from an
# L'Ecuyer-CMRG state; for tests against R's own.
chainDraws <- function(seed, n) .Call(C_wendle_chainDraws, as.integer(seed), as.double(n))
