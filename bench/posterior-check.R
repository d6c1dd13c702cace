# Whether a change to the sampler leaves the posterior as it was: the same
# analysis (n = 2000, p = 10, 4 x 4 grid, the chains' default layout, one
# thread) under many seeds with this library and with another build's (one
# with the change undone, whose R functions the helpers still call), then,
# per grid cell, the difference
# of the two builds' mean estimates over the seeds in units of its standard
# error (from the spread between seeds). With an unchanged posterior these are
# about standard normal: their mean square is near 1 and few exceed 3 (the
# cells share the data, so their z's are correlated).
#
#   Rscript bench/posterior-check.R /path/to/other/library [model] [seeds]
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(if (length(script) == 1L) dirname(script) else "bench")
arguments <- commandArgs(TRUE)
if (length(arguments) < 1L) {
  cat("posterior-check.R compares this build with another: give that build's library\n")
  quit(status = 0)
}
other <- arguments[1]
model <- if (length(arguments) >= 2L) arguments[2] else "probitEM"
seeds <- if (length(arguments) >= 3L) as.integer(arguments[3]) else 12L

# Every seed's estimate per cell (posterior mean over the kept draws), seeds
# x cells, from a fresh R with the given library first on the path. The two
# builds take different seeds, so that their estimates are independent.
estimates <- function(library, first_seed) {
  output <- tempfile(fileext = ".rds")
  code <- sprintf(paste(
    "suppressMessages(library(pelorin)); source(%s); d <- simulate(2000, 10, 1);",
    "means <- t(sapply(%d + seq_len(%d), function(seed) {",
    "  colMeans(analyze_chains(d, treatment_models[[%s]], 1L, seed = seed)$estimate) }));",
    "saveRDS(means, %s)"),
    deparse(file.path(here, "helpers", "analysis.R")), first_seed, seeds, deparse(model),
    deparse(output))
  status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                    env = paste0("R_LIBS=", library))
  if (status != 0) stop("the analysis failed with library ", library)
  readRDS(output)
}

this <- estimates(paste(.libPaths(), collapse = ":"), 0L)
that <- estimates(other, seeds)
z <- (colMeans(this) - colMeans(that)) /
  sqrt(apply(this, 2, stats::var) / nrow(this) + apply(that, 2, stats::var) / nrow(that))
cat(sprintf("%s, %d seeds per build, %d cells: mean estimate over cells %.4f (this) and %.4f (other)\n",
            model, seeds, length(z), mean(this), mean(that)))
cat(sprintf("  standardized differences per cell: mean square %.2f, largest |z| %.2f, %d of %d beyond 2\n",
            mean(z^2), max(abs(z)), sum(abs(z) > 2), length(z)))
cat(sprintf("  between-seed sd of a cell's estimate: median %.4f (this), %.4f (other)\n",
            stats::median(apply(this, 2, stats::sd)), stats::median(apply(that, 2, stats::sd))))
