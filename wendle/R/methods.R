# print(), summary(), plot() and predict() for the fits of bart().

# Durations as wendle_duration.h writes them: 8.5s, 1m 05s, 2h 03m, each
# rounded to what it shows first.
readableDuration <- function(seconds) {
  if (!is.finite(seconds) || seconds < 0) seconds <- 0
  if (seconds < 59.95) return(sprintf("%.1fs", seconds))
  whole <- floor(seconds + 0.5)
  if (whole < 3600) return(sprintf("%dm %02ds", whole %/% 60, whole %% 60))
  minutes <- floor(seconds / 60 + 0.5)
  sprintf("%dh %02dm", minutes %/% 60, minutes %% 60)
}

# The rank-normalized split R-hat of Vehtari, Gelman, Simpson, Carpenter and
# Buerkner (2021, Bayesian Analysis 16, 667-718), the one pelorin reports for
# its cells: every chain cut in halves, the draws pooled and replaced by the
# normal scores of their ranks, and the larger of the classic R-hat of those
# scores (bulk) and of the scores of the draws' distances from their median
# (tail, which sees chains that differ in spread). NA for chains of fewer
# than four draws and for draws that are not all finite or do not vary.
rankNormalizedRhat <- function(draws) {
  draws <- as.matrix(draws)
  if (nrow(draws) < 4L || !all(is.finite(draws)) || diff(range(draws)) == 0) return(NA_real_)
  half <- nrow(draws) %/% 2L
  halves <- cbind(draws[seq_len(half), , drop = FALSE],
                  draws[nrow(draws) - half + seq_len(half), , drop = FALSE])
  bulk <- classicRhat(normalScores(halves))
  tail <- classicRhat(normalScores(abs(halves - stats::median(halves))))
  max(bulk, tail)
}

# Blom's normal scores of the ranks of all draws, ties at their average rank.
normalScores <- function(draws) {
  ranks <- rank(as.vector(draws), ties.method = "average")
  matrix(stats::qnorm((ranks - 3 / 8) / (length(ranks) + 1 / 4)), nrow(draws))
}

# sqrt(var+ / W) from the within-chain variance W and the between-chain
# variance B of chains of n draws, var+ = (n - 1) / n W + B / n.
classicRhat <- function(chains) {
  n <- nrow(chains)
  within <- mean(apply(chains, 2L, stats::var))
  between <- n * stats::var(colMeans(chains))
  if (within == 0) return(if (between > 0) Inf else NA_real_)
  sqrt(((n - 1) / n * within + between / n) / within)
}

# A draws x chains matrix of the quantity a fit's convergence is judged by:
# sigma, or for a probit fit the mean of the fitted values.
convergenceDraws <- function(object) {
  values <- if (object$binary) rowMeans(object$yhat.train) else object$sigma
  matrix(values, nrow = object$ndpost, ncol = object$nchain)
}

# The in-sample fit of the posterior mean; a weighted fit counts each row as
# its weight.
inSampleFit <- function(object) {
  y <- object$y.train
  weights <- object$weights
  average <- if (is.null(weights)) mean else function(v) sum(weights * v) / sum(weights)
  if (object$binary)
    return(c(Brier = average((object$prob.train.mean - y)^2),
             accuracy = average((object$prob.train.mean > 0.5) == (y == 1))))
  squares <- average((object$yhat.train.mean - y)^2)
  c(RMSE = sqrt(squares), R.squared = 1 - squares / average((y - average(y))^2))
}

summary.wendlebart <- function(object, ...) {
  draws <- convergenceDraws(object)
  quantity <- if (object$binary) "mean fit (probit scale)" else "sigma"
  values <- as.vector(draws)
  convergence <- data.frame(mean = mean(values), sd = sd(values),
                            `2.5%` = quantile(values, 0.025, names = FALSE),
                            `50%` = quantile(values, 0.5, names = FALSE),
                            `97.5%` = quantile(values, 0.975, names = FALSE),
                            Rhat = rankNormalizedRhat(draws), row.names = quantity, check.names = FALSE)
  y <- object$y.train
  fitStatistics <- inSampleFit(object)
  importance <- sort(object$varprob.mean, decreasing = TRUE)
  structure(list(call = object$call, binary = object$binary, n = length(y),
                 p = length(object$predictors), ntree = object$ntree, ndpost = object$ndpost,
                 nskip = object$nskip, keepevery = object$keepevery, nchain = object$nchain,
                 convergence = convergence, fit = fitStatistics, importance = importance,
                 keeptrees = !is.null(object$trees), elapsed = object$elapsed),
            class = "summary.wendlebart")
}

describeRun <- function(x) {
  cat(sprintf("Bayesian additive regression trees, %s response\n",
              if (x$binary) "binary (probit)" else "continuous"))
  cat(sprintf("  %d observations, %d predictors, %s trees\n", x$n, x$p, format(x$ntree)))
  cat(sprintf("  %s kept draws%s after %s burn-in iterations, one kept in %s; %s\n",
              format(x$ndpost), if (x$nchain > 1) sprintf(" x %d chains", x$nchain) else "",
              format(x$nskip), format(x$keepevery), readableDuration(x$elapsed)))
}

print.summary.wendlebart <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  if (!is.null(x$call)) cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  describeRun(x)
  cat("\nPosterior draws", if (x$nchain > 1) "(R-hat over the chains' halves)" else
    "(R-hat over the chain's halves)", ":\n", sep = " ")
  print(x$convergence, digits = digits)
  cat("\nIn-sample fit of the posterior mean:\n")
  print(x$fit, digits = digits)
  cat("\nVariable inclusion proportions (share of splits, mean over draws):\n")
  print(head(x$importance, 10L), digits = digits)
  if (length(x$importance) > 10L) cat(sprintf("  ... and %d more\n", length(x$importance) - 10L))
  invisible(x)
}

print.wendlebart <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  s <- summary(x)
  describeRun(s)
  posterior <- s$convergence
  cat(sprintf("  %s: posterior mean %s (95%% interval %s to %s)%s\n", rownames(posterior),
              format(posterior$mean, digits = digits), format(posterior$`2.5%`, digits = digits),
              format(posterior$`97.5%`, digits = digits),
              if (is.na(posterior$Rhat)) "" else sprintf(", R-hat %.3f", posterior$Rhat)))
  cat(sprintf("  in-sample %s\n", paste(names(s$fit), format(s$fit, digits = digits),
                                         sep = " ", collapse = ", ")))
  top <- head(s$importance, 3L)
  cat(sprintf("  most used predictors: %s\n",
              paste0(names(top), " (", format(top, digits = 2L), ")", collapse = ", ")))
  cat(sprintf("summary() for details, plot() for traces%s\n",
              if (s$keeptrees) ", predict() for new rows" else ""))
  invisible(x)
}

plot.wendlebart <- function(x, which = c("sigma", "fit"), ...) {
  which <- match.arg(which, several.ok = TRUE)
  if (x$binary && "sigma" %in% which) {
    if (length(which) == 1L)
      stop("a probit fit has no sigma to trace (its latent variance is 1)", call. = FALSE)
    which <- setdiff(which, "sigma")
  }
  if (length(which) > 1L) {
    old <- graphics::par(mfrow = c(1L, length(which)))
    on.exit(graphics::par(old))
  }
  if ("sigma" %in% which) {
    draws <- matrix(x$sigma, nrow = x$ndpost, ncol = x$nchain)
    graphics::matplot(draws, type = "l", lty = 1L, col = seq_len(x$nchain),
                      xlab = "kept draw", ylab = "sigma", main = "Trace of sigma", ...)
    if (x$nchain > 1L)
      graphics::legend("topright", legend = paste("chain", seq_len(x$nchain)), lty = 1L,
                       col = seq_len(x$nchain), bty = "n")
  }
  if ("fit" %in% which) {
    if (x$binary) {
      graphics::boxplot(x$prob.train.mean ~ factor(x$y.train, levels = c(0, 1)),
                        xlab = "observed", ylab = "posterior mean probability",
                        main = "Fitted against observed", ...)
    } else {
      interval <- apply(x$yhat.train, 2L, quantile, c(0.05, 0.95), names = FALSE)
      graphics::plot(x$y.train, x$yhat.train.mean, ylim = range(interval), pch = 16L,
                     cex = 0.6, xlab = "observed", ylab = "posterior mean fit (90% interval)",
                     main = "Fitted against observed", ...)
      graphics::segments(x$y.train, interval[1L, ], x$y.train, interval[2L, ],
                         col = grDevices::adjustcolor("grey40", 0.4))
      graphics::abline(0, 1, lty = 2L)
    }
  }
  invisible(x)
}

# The training predictors' columns of newdata, taken by name when both have
# names: a data frame's or a matrix's column names must be those of the
# training predictors, in any order. Unnamed columns are taken by position.
predictorsByName <- function(object, newdata) {
  names <- colnames(newdata)
  if (is.null(names) || !trainedOnNames(object)) return(newdata)
  quote <- function(values) paste0("'", values, "'", collapse = ", ")
  missing <- setdiff(object$predictors, names)
  if (length(missing) > 0L)
    stop(sprintf("'newdata' lacks the training predictor%s %s", if (length(missing) > 1L) "s" else "",
                 quote(missing)), call. = FALSE)
  unknown <- setdiff(names, object$predictors)
  if (length(unknown) > 0L)
    stop(sprintf("'newdata' has column%s %s that the fit was not trained on",
                 if (length(unknown) > 1L) "s" else "", quote(unknown)), call. = FALSE)
  if (anyDuplicated(names))
    stop(sprintf("'newdata' names %s more than once", quote(unique(names[duplicated(names)]))),
         call. = FALSE)
  newdata[, object$predictors, drop = FALSE]
}

# Whether the training predictors had names of their own; fits made before
# this was recorded had when theirs are not bart()'s x1, x2, ...
trainedOnNames <- function(object) {
  if (!is.null(object$named.predictors)) return(object$named.predictors)
  !identical(object$predictors, paste0("x", seq_along(object$predictors)))
}

predict.wendlebart <- function(object, newdata, offset = NULL, type = c("link", "response"),
                               ...) {
  type <- match.arg(type)
  if (is.null(object$trees))
    stop("the fit kept no trees: refit with keeptrees = TRUE to predict new rows", call. = FALSE)
  if (missing(newdata)) stop("'newdata' is required", call. = FALSE)
  newdata <- asPredictorMatrix(predictorsByName(object, newdata), "newdata")
  if (ncol(newdata) != length(object$predictors))
    stop(sprintf("'newdata' must have the %d columns of the training predictors",
                 length(object$predictors)), call. = FALSE)
  if (is.null(offset)) offset <- object$test.offset
  if (!is.numeric(offset) || !(length(offset) %in% c(1L, nrow(newdata))) ||
      any(!is.finite(offset)))
    stop("'offset' must be one finite number or one per row of 'newdata'", call. = FALSE)
  fits <- withPlainErrors(.Call(C_wendle_predict, object$trees, newdata,
                                rep_len(as.double(offset), nrow(newdata)), object$binary))
  if (object$binary && type == "response") pnorm(fits) else fits
}
