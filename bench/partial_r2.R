# How well each cell's partial R2 describes a real binary confounder of its
# strengths: for each cell, data with a real U (n = 40000, a probit
# treatment in two covariates and zetaZ U, a linear outcome with zetaY U and
# noise of sd 1), the partial R2 of U in lm(y ~ x + z + U) divided by the one
# pelorin gives from the observed data, and the same for the map that used
# U's marginal variance, zetaY^2 q / (zetaY^2 q + s^2).
#
#   Rscript bench/partial_r2.R [replications]
library(pelorin)
ns <- asNamespace("pelorin")
replications <- if (length(commandArgs(TRUE))) as.integer(commandArgs(TRUE)[1L]) else 5L
cells <- data.frame(zetaY = c(0.5, 1, 1.5, 1, 1.5), zetaZ = c(0.5, 1, 1, 2, 1), p = c(0.5, 0.5, 0.5, 0.5, 0.2))
ratios <- function(cell) {
  n <- 40000L
  x <- cbind(rnorm(n), rbinom(n, 1L, 0.3))
  u <- rbinom(n, 1L, cell$p)
  z <- as.numeric(-0.2 + 0.6 * x[, 1] - 0.5 * x[, 2] + cell$zetaZ * u + rnorm(n) > 0)
  y <- 1 + x[, 1] - 0.5 * x[, 2] + 0.7 * z + cell$zetaY * u + rnorm(n)
  without <- sum(residuals(lm(y ~ x + z))^2)
  truth <- (without - sum(residuals(lm(y ~ x + z + u))^2)) / without
  s <- sqrt(without / (n - 4))
  scale <- ns$confounder_scale(s, cell$p, fitted(glm(z ~ x, family = binomial("probit"))), z, binary = FALSE)
  q <- cell$p * (1 - cell$p)
  c(marginal = truth / (cell$zetaY^2 * q / (cell$zetaY^2 * q + s^2)),
    given.treatment = truth / ns$confounder_r2(cell$zetaY, cell$zetaZ, scale)$outcome)
}
set.seed(1)
table <- do.call(rbind, lapply(seq_len(nrow(cells)), function(k) {
  values <- replicate(replications, ratios(cells[k, ]))
  data.frame(cells[k, ], marginal.map = sprintf("%.3f", mean(values[1L, ])),
             package.map = sprintf("%.3f (%.3f-%.3f)", mean(values[2L, ]), min(values[2L, ]), max(values[2L, ])))
}))
cat(sprintf("actual partial R2 / the map's, mean over %d data sets (range)\n", replications))
print(table, row.names = FALSE)
