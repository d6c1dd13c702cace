# Whether a change to the sampler leaves the posterior as it was: the same
# analysis (n = 2000, p = 10, the chains' default layout, one thread) under
# many seeds with this library and with another build's (one with the change
# undone, whose R functions the helpers still call), then, per grid cell, the
# difference of the two builds' posterior means over the seeds in units of
# its standard error (from the spread between seeds), and the same for the
# posterior standard deviations. With an unchanged posterior these are about
# standard normal: their mean square is near 1 and few exceed 3 (the cells
# share the data, so their z's are correlated). The grid is the benchmarks'
# 4 x 4 one over 0 .. 1.5 at their short iteration counts ("small"), or the
# default 9 x 5 one (zetaY from -2 to 2, zetaZ from 0 to 2) at the defaults'
# proportions ("default"). The two builds run side by side.
#
#   Rscript bench/posterior-check.R /path/to/other/library [model] [seeds] [small|default] [first seed]
#
# This build takes the seeds after the first seed (0 by default), the other
# build the next ones. The model "probitEM:k" is the default model with k
# Newton steps a refit (0 to convergence), which builds before the steps
# ignore. POSTERIOR_CHECK_SAVE=file.rds keeps both builds'
# estimates there.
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
grid <- if (length(arguments) >= 4L) arguments[4] else "small"
first_seed <- if (length(arguments) >= 5L) as.integer(arguments[5]) else 0L
layout <- switch(grid,
  small = "",
  default = paste(", list(zetaY = seq(-2, 2, length.out = 9), zetaZ = seq(0, 2, length.out = 5)),",
                  "default_settings"),
  stop("the grid is small or default"))

# Every seed's posterior mean and standard deviation per cell over the kept
# draws, each seeds x cells, from a fresh R with the given library first on
# the path, started in a forked child (sequentially where R cannot fork);
# value() waits for it. The two builds take different seeds, so that their
# estimates are independent.
start_estimates <- function(library, first_seed) {
  output <- tempfile(fileext = ".rds")
  log <- tempfile(fileext = ".log")
  steps <- regmatches(model, regexec("^probitEM:([0-9]+)$", model))[[1]]
  define <- if (length(steps) == 2L) {
    sprintf(paste("treatment_models[[%s]] <- structure(list(maxIter = 30L, newtonSteps = %sL),",
                  "class = 'probitEMTreatmentModel');"), deparse(model), steps[2])
  } else ""
  code <- sprintf(paste(
    "suppressMessages(library(pelorin)); source(%s); d <- simulate(2000, 10, 1); %s",
    "draws <- lapply(%d + seq_len(%d), function(seed) {",
    "  analyze_chains(d, treatment_models[[%s]], 1L%s, seed = seed)$estimate });",
    "saveRDS(list(mean = t(sapply(draws, colMeans)),",
    "             sd = t(sapply(draws, function(x) apply(x, 2, stats::sd)))), %s)"),
    deparse(file.path(here, "helpers", "analysis.R")), define, first_seed, seeds, deparse(model),
    layout, deparse(output))
  run <- function() {
    system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
            env = paste0("R_LIBS=", library), stdout = log, stderr = log)
  }
  forks <- .Platform$OS.type == "unix"
  list(job = if (forks) parallel::mcparallel(run()) else run(), forks = forks, output = output,
       log = log, library = library)
}

value <- function(started) {
  status <- if (started$forks) parallel::mccollect(started$job)[[1L]] else started$job
  if (!identical(status, 0L)) {
    stop("the analyses failed with library ", started$library, ":\n",
         paste(readLines(started$log), collapse = "\n"))
  }
  readRDS(started$output)
}

cells <- if (grid == "small") expand.grid(zetaY = c(0, 0.5, 1, 1.5), zetaZ = c(0, 0.5, 1, 1.5)) else
  expand.grid(zetaY = seq(-2, 2, length.out = 9), zetaZ = seq(0, 2, length.out = 5))
started_this <- start_estimates(paste(.libPaths(), collapse = ":"), first_seed)
started_that <- start_estimates(other, first_seed + seeds)
this <- value(started_this)
that <- value(started_that)
if (nzchar(Sys.getenv("POSTERIOR_CHECK_SAVE"))) {
  saveRDS(list(this = this, that = that, cells = cells), Sys.getenv("POSTERIOR_CHECK_SAVE"))
}
standardized <- function(a, b) {
  (colMeans(a) - colMeans(b)) /
    sqrt(apply(a, 2, stats::var) / nrow(a) + apply(b, 2, stats::var) / nrow(b))
}
cat(sprintf("%s, %s grid, %d seeds per build from %d, %d cells: mean estimate over cells %.4f (this) and %.4f (other)\n",
            model, grid, seeds, first_seed + 1L, ncol(this$mean), mean(this$mean), mean(that$mean)))
for (what in c("mean", "sd")) {
  z <- standardized(this[[what]], that[[what]])
  worst <- cells[which.max(abs(z)), ]
  cat(sprintf(paste("  posterior %-4s standardized differences per cell: mean square %.2f, largest |z| %.2f",
                    "(zetaY = %g, zetaZ = %g), %d of %d beyond 2\n"),
              what, mean(z^2), max(abs(z)), worst$zetaY, worst$zetaZ, sum(abs(z) > 2), length(z)))
  beyond <- which(abs(z) > 2)
  if (length(beyond) > 0L) {
    cat(sprintf("       beyond 2: %s\n", paste(sprintf("z = %.2f at (%g, %g)", z[beyond], cells$zetaY[beyond],
                                                        cells$zetaZ[beyond]), collapse = ", ")))
  }
  cat(sprintf("       between-seed sd of a cell's posterior %s: median %.4f (this), %.4f (other)\n", what,
              stats::median(apply(this[[what]], 2, stats::sd)), stats::median(apply(that[[what]], 2, stats::sd))))
}
