# Case weights through the chains routine (control$caseWeights): what it
# refuses, weights of 1 that change nothing, and weights that act as the data
# they stand for: whole ones as the rows repeated, zeros as the rows left out,
# halves on doubled rows as the rows once.

weights_em <- structure(list(maxIter = 30L), class = "probitEMTreatmentModel")
weights_models <- list(
  probitEM = weights_em,
  probit = structure(list(family = "normal", scale = c(2.5, 2.5, 2.5)), class = "probitTreatmentModel"),
  bart = structure(list(k = 2, ntree = 10L, keepevery = 1L), class = "bartTreatmentModel"))

weights_data <- function(n = 60L, seed = 5L) {
  set.seed(seed)
  x <- matrix(rnorm(2 * n), n, 2)
  z <- as.double(rbinom(n, 1, pnorm(0.3 * x[, 1])))
  y <- x[, 1] + z * (1 + 2 * (x[, 2] > 0)) + rnorm(n, sd = 0.5)
  list(y = y, yb = as.double(y > 1), z = z, x = x)
}

weighted_chains <- function(data, caseWeights = NULL, model = weights_em, outcome = "continuous",
                            estimand = "ATE", threads = 1L, numChains = 1L, n.sim = 5L,
                            cells = list(zetaY = c(0, 0.5), zetaZ = c(0, 0.5)), seed = 1L,
                            n.burn.init = 5L) {
  rows <- switch(estimand, ATE = seq_along(data$z), ATT = which(data$z == 1))
  control <- list(n.burn.init = n.burn.init, n.burn.cell = 30L, n.thin = 1L, n.thread = threads,
                  verbose = FALSE, progress = FALSE, outcome = outcome, caseWeights = caseWeights)
  set.seed(seed)
  streams <- asNamespace("pelorin")$lecuyer_streams(numChains)
  chains <- lapply(streams, function(stream) list(cells = seq_along(cells$zetaY), n.sim = n.sim,
                                                  seed = stream))
  .Call(pelorin:::pelorin_fitSensitivityChains, if (outcome == "binary") data$yb else data$y,
        data$z, data$x, cbind(data$x[rows, , drop = FALSE], 1 - data$z[rows]), cells$zetaY,
        cells$zetaZ, 0.5, estimand, model, control, chains)$chains
}

test_that("case weights are refused by name unless usable", {
  data <- weights_data(20L)
  n <- length(data$z)
  treatedZero <- ifelse(data$z == 1, 0, 1)
  whole <- "whole numbers summing to at most 4294967295"
  cases <- list(
    list(rep(1, n - 1), "continuous", "probitEM", "ATE", "one per observation \\(20\\), not all zero"),
    list(as.character(rep(1, n)), "continuous", "probitEM", "ATE", "must be finite non-negative real numbers"),
    list(rep(1L, n), "continuous", "probitEM", "ATE", "must be finite non-negative real numbers"),
    list(replace(rep(1, n), 3, NA), "continuous", "probitEM", "ATE", "must be finite non-negative"),
    list(replace(rep(1, n), 3, Inf), "continuous", "probitEM", "ATE", "must be finite non-negative"),
    list(replace(rep(1, n), 3, -1), "continuous", "probitEM", "ATE", "must be finite non-negative"),
    list(rep(0, n), "continuous", "probitEM", "ATE", "not all zero"),
    list(treatedZero, "continuous", "probitEM", "ATT", "zero on every observation the estimand averages over"),
    list(rep(1.5, n), "binary", "probitEM", "ATE", paste(whole, "for a binary outcome")),
    list(rep(1.5, n), "continuous", "probit", "ATE",
         paste(whole, "for the probit treatment model \\(probitTreatment\\(\\)\\).*probitEMTreatment\\(\\)\\) takes any weights")),
    list(rep(1.5, n), "continuous", "bart", "ATE", paste(whole, "for the BART treatment model")),
    list(rep(3e8, n), "continuous", "bart", "ATE", whole))
  for (case in cases)
    expect_error(weighted_chains(data, case[[1]], weights_models[[case[[3]]]], case[[2]], case[[4]]),
                 paste0("caseWeights in control .*", case[[5]]), info = paste(case[[2]], case[[3]], case[[5]]))
  # The copies' cap binds only where rows are copies; fractions suit the GLM.
  expect_silent(weighted_chains(data, rep(3e8, n)))
  expect_silent(weighted_chains(data, rep(1.5, n)))
})

test_that("case weights of 1 draw exactly what no weights draw", {
  data <- weights_data()
  for (outcome in c("continuous", "binary")) for (model in names(weights_models)) {
    none <- weighted_chains(data, NULL, weights_models[[model]], outcome, threads = 2L, numChains = 2L)
    ones <- weighted_chains(data, rep(1, length(data$z)), weights_models[[model]], outcome,
                            threads = 2L, numChains = 2L)
    expect_identical(ones, none, info = paste(outcome, model))
  }
})

# The estimand's posterior mean and sd over sixteen chains, at a cell without
# and one with a confounder. The weights put more weight where the effect is
# larger (3.5 against 1 on average), so weighing only the fit or only the
# average moves the mean by about 0.5, and counting the rows once widens the
# sd by half. At these seeds the two versions' means differ by at most 0.016
# (0.033 while wendle's leaves counted rows, zero weights among them, instead
# of weight) and their sds by at most 10%.
test_that("whole case weights act as the rows repeated, zeros as the rows left out", {
  data <- weights_data(300L)
  set.seed(9)
  positive <- data$x[, 2] > 0
  weights <- ifelse(positive, sample(3:4, 300, replace = TRUE), sample(0:2, 300, replace = TRUE))
  rows <- function(r) list(y = data$y[r], yb = data$yb[r], z = data$z[r], x = data$x[r, , drop = FALSE])
  summaries <- function(chains) {
    draws <- do.call(rbind, lapply(chains, function(chain) chain$estimate))
    rbind(mean = colMeans(draws), sd = apply(draws, 2, sd))
  }
  run <- function(data, caseWeights, outcome, seed)
    summaries(weighted_chains(data, caseWeights, outcome = outcome, threads = 2L, numChains = 16L,
                              n.sim = 100L, seed = seed, n.burn.init = 100L))
  cases <- list(
    list(name = "whole and zero", weighted = data, weights = as.double(weights),
         plain = rows(rep(seq_len(300), weights))),
    list(name = "halves on doubled rows", weighted = rows(rep(seq_len(300), 2)),
         weights = rep(0.5, 600), plain = data))
  for (outcome in c("continuous", "binary")) for (case in cases) {
    if (outcome == "binary" && case$name == "halves on doubled rows") next
    actual <- run(case$weighted, case$weights, outcome, 1L)
    expected <- run(case$plain, NULL, outcome, 2L)
    scale <- if (outcome == "binary") 0.25 else 1
    info <- paste(outcome, case$name)
    expect_lt(max(abs(actual["mean", ] - expected["mean", ])), 0.15 * scale, label = info)
    expect_lt(max(abs(actual["sd", ] / expected["sd", ] - 1)), 0.25, label = info)
  }
})
