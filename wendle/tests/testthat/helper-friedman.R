friedman <- function(x) {
  10 * sin(pi * x[, 1] * x[, 2]) + 20 * (x[, 3] - 0.5)^2 + 10 * x[, 4] + 5 * x[, 5]
}

uniformPredictors <- function(n, p) matrix(runif(n * p), n, p)

# Share of trees with 1, 2, 3, 4 and 5 or more leaves.
leafCountShares <- function(treeSizes) {
  as.numeric(table(factor(pmin(treeSizes, 5), levels = 1:5))) / length(treeSizes)
}

# Every element of actual within the given absolute distance of expected.
expectWithin <- function(actual, expected, within) {
  expect_length(actual, length(expected))
  gap <- max(abs(actual - expected))
  expect(gap <= within, sprintf("largest gap %.4f exceeds %.4f:\n  actual   %s\n  expected %s",
                                gap, within, paste(signif(actual, 3), collapse = " "),
                                paste(signif(expected, 3), collapse = " ")))
  invisible(actual)
}
