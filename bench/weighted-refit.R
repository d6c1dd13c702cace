# What case weights cost the default treatment model, and what a change to
# its refit saves: a weighted analysis (n = 500, three covariates or p, whole
# weights 1 to 3, a 3 x 3 grid, 1000 draws a cell, one thread) under two
# builds of pelorin, and the same analysis unweighted under the second. The
# default model fits every row twice, its copies with U = 0 and with U = 1,
# and a row's copies often all agree, so that one of its two rows has weight
# 0. Each contender runs in a fresh process; the three alternate within each
# round. Prints each one's seconds and the ratios as medians with their
# spread, and the largest difference between the two builds' draws.
#
#   Rscript bench/weighted-refit.R BEFORE_LIBRARY AFTER_LIBRARY [rounds] [p]
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(if (length(script) == 1L) dirname(script) else "bench")
source(file.path(here, "helpers", "rounds.R"))
arguments <- commandArgs(TRUE)
if (length(arguments) < 2L) stop("usage: Rscript bench/weighted-refit.R BEFORE_LIBRARY AFTER_LIBRARY [rounds]")
libraries <- normalizePath(arguments[1:2])
rounds <- if (length(arguments) >= 3L) as.integer(arguments[3]) else 3L
p <- if (length(arguments) >= 4L) as.integer(arguments[4]) else 3L
draws <- tempfile(c("before", "after", "unweighted"), fileext = ".rds")

analysis <- function(library, weighted, file) {
  sprintf(paste(
    ".libPaths(c('%s', .libPaths())); suppressMessages(library(pelorin)); set.seed(2026); n <- 500; p <- %d;",
    "x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0('x', 1:p))); u <- rbinom(n, 1, 0.5);",
    "z <- rbinom(n, 1, pnorm(0.4 * x[, 1] - 0.3 * x[, 2] + 0.5 * u));",
    "y <- x[, 1] + sin(x[, 2]) + 0.5 * x[, 3]^2 + 0.5 * z + 0.5 * u + rnorm(n);",
    "d <- data.frame(y = y, z = z, x, w = sample(1:3, n, replace = TRUE)); set.seed(1);",
    "seconds <- system.time(fit <- suppressWarnings(pelorin(reformulate(colnames(x), 'y'), d, 'z', grid.dim = c(3, 3),",
    "  n.sim = 1000, n.thread = 1, progress = FALSE, benchmark = FALSE, weights = %s)))[['elapsed']];",
    "saveRDS(fit$draws, '%s'); cat(seconds, '\\n')"), library, p, if (weighted) "w" else "NULL", file)
}

contenders <- list(before = analysis(libraries[1], TRUE, draws[1]), after = analysis(libraries[2], TRUE, draws[2]),
                   unweighted = analysis(libraries[2], FALSE, draws[3]))
cat(sprintf("%s: a weighted analysis by the default treatment model (n = 500, p = %d), before and after\n",
            format(Sys.time(), "%Y-%m-%d %H:%M %Z"), p))
seconds <- alternate_rounds(contenders, rounds)
print_rounds(seconds, list(`after / before` = c("after", "before"), `weighted / unweighted` = c("after", "unweighted")))
cat(sprintf("  largest difference between the builds' weighted draws: %.3g\n",
            max(abs(readRDS(draws[1]) - readRDS(draws[2])))))
