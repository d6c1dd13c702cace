# Case weights through the chains routine, against the data they stand for:
# integer weights against the rows repeated that many times, and zero weights
# against the rows left out. For each treatment model and outcome, many
# independent chains of each version give the posterior mean of the estimate
# at cells without and with a real confounder; their difference is printed
# with its Monte Carlo standard error (from the spread over chains) and the
# ratio of the two. The last column is the difference's shift from the cell
# without a confounder, (0, 0), and its own z, which isolates what the
# confounder's weighting adds from what the outcome fit's weighting does at
# every cell alike.
#
#   Rscript bench/case_weights.R [chains per version, default 24] [n, default 150] [strong]
#
# "strong" samples the cells (0, 0), (1.5, 1.5) and (2.5, 2.5) instead of
# (0, 0), (0.5, 0.5) and (1, 1).
suppressPackageStartupMessages(library(pelorin))
args <- commandArgs(TRUE)
numChains <- if (length(args) >= 1) as.integer(args[1]) else 24L
n <- if (length(args) >= 2) as.integer(args[2]) else 150L
strong <- length(args) >= 3 && args[3] == "strong"
threads <- min(8L, parallel::detectCores())

simulate <- function(n, seed) {
  set.seed(seed)
  x <- matrix(rnorm(2 * n), n, 2)
  u <- rbinom(n, 1, 0.5)
  z <- as.double(rbinom(n, 1, pnorm(0.4 * x[, 1] + 0.8 * u - 0.4)))
  y <- x[, 1] + sin(x[, 2]) + z + 0.8 * u + rnorm(n)
  list(y = y, yb = as.double(y > 1), z = z, x = x)
}

models <- list(
  probitEM = structure(list(maxIter = 30L), class = "probitEMTreatmentModel"),
  probit = structure(list(family = "normal", scale = c(2.5, 2.5, 2.5)), class = "probitTreatmentModel"),
  bart = structure(list(k = 2, ntree = 20L, keepevery = 1L), class = "bartTreatmentModel"))
cells <- if (strong) data.frame(zetaY = c(0, 1.5, 2.5), zetaZ = c(0, 1.5, 2.5)) else
  data.frame(zetaY = c(0, 0.5, 1), zetaZ = c(0, 0.5, 1))

# Posterior means of the estimate at each cell, one row per chain.
chain_means <- function(d, outcome, model, caseWeights, seed, population) {
  y <- if (outcome == "binary") d$yb else d$y
  control <- list(n.burn.init = 150L, n.burn.cell = 50L, n.thin = 1L, n.thread = threads,
                  verbose = FALSE, progress = FALSE, outcome = outcome)
  if (!is.null(caseWeights)) control$caseWeights <- caseWeights
  set.seed(seed)
  streams <- asNamespace("pelorin")$lecuyer_streams(2 * numChains)
  chains <- lapply(seq_len(numChains), function(k) {
    chain <- list(cells = 1:3, n.sim = 150L, seed = streams[[k]])
    if (population) chain$bootstrap <- streams[[numChains + k]]
    chain
  })
  result <- .Call(pelorin:::pelorin_fitSensitivityChains, y, d$z, d$x, cbind(d$x, 1 - d$z),
                  cells$zetaY, cells$zetaZ, 0.5, "ATE", model, control, chains)$chains
  t(sapply(result, function(chain) colMeans(chain$estimate)))
}

subset_rows <- function(d, rows) list(y = d$y[rows], yb = d$yb[rows], z = d$z[rows], x = d$x[rows, , drop = FALSE])

compare <- function(label, weighted, plain) {
  mcse <- function(a, b) sqrt(apply(a, 2, var) / nrow(a) + apply(b, 2, var) / nrow(b))
  difference <- colMeans(weighted) - colMeans(plain)
  se <- mcse(weighted, plain)
  shift <- difference - difference[1]
  shiftSe <- mcse(weighted - weighted[, 1], plain - plain[, 1])
  for (c in seq_len(nrow(cells)))
    cat(sprintf(paste("%-34s (%.1f, %.1f)  weighted %7.4f  data %7.4f  diff %7.4f  se %.4f",
                      "z %5.2f  shift %7.4f  z %5.2f\n"),
                label, cells$zetaY[c], cells$zetaZ[c], mean(weighted[, c]), mean(plain[, c]),
                difference[c], se[c], difference[c] / se[c], shift[c],
                if (c == 1) 0 else shift[c] / shiftSe[c]))
}

d <- simulate(n, 1)
set.seed(2)
counts <- sample(1:3, n, replace = TRUE)
withZeros <- sample(0:2, n, replace = TRUE)
repeated <- subset_rows(d, rep(seq_along(counts), counts))
kept <- subset_rows(d, rep(seq_along(withZeros), withZeros))
cat(sprintf("%d chains per version, %d draws each; n = %d, repeated %d, zeros %d\n",
            numChains, 150L, n, sum(counts), sum(withZeros == 0)))
for (outcome in c("continuous", "binary")) for (m in names(models)) {
  model <- models[[m]]
  if (m == "probit") model$scale <- rep(2.5, 3)
  started <- proc.time()[["elapsed"]]
  compare(paste(outcome, m, "whole weights"),
          chain_means(d, outcome, model, as.double(counts), 10, FALSE),
          chain_means(repeated, outcome, model, NULL, 20, FALSE))
  compare(paste(outcome, m, "zero weights"),
          chain_means(d, outcome, model, as.double(withZeros), 30, FALSE),
          chain_means(kept, outcome, model, NULL, 40, FALSE))
  if (m == "probitEM")
    compare(paste(outcome, m, "population"),
            chain_means(d, outcome, model, as.double(counts), 50, TRUE),
            chain_means(repeated, outcome, model, NULL, 60, TRUE))
  cat(sprintf("  (%.0f s)\n", proc.time()[["elapsed"]] - started))
}
