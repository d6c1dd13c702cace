# How often the unmixed-cell mark fires on cells that mix. A long reference
# run per data set (n.sim = 20000 over 4 chains) picks the cells it shows to
# be well mixed (R-hat below 1.005 and bulk ESS above 4000); the analyses
# that bench/mcse_seeds.R saved (PELORIN_MCSE_FILE; without a file it runs
# them, 40 seeds) are then counted: the share of those cells' fits that carry
# the mark, by today's rule and by the fixed limits R-hat <= 1.01 and
# ESS >= 100.
#
#   Rscript bench/mixing_mark.R [saved.rds] [threads]
arguments <- commandArgs(trailingOnly = TRUE)
file <- if (length(arguments) >= 1L) arguments[1L] else {
  file <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"), c("bench/mcse_seeds.R", "40", "6"),
                    env = paste0("PELORIN_MCSE_FILE=", file))
  if (status != 0L) stop("bench/mcse_seeds.R failed")
  file
}
saved <- readRDS(file)
threads <- if (length(arguments) >= 2L) as.integer(arguments[2L]) else 4L
suppressMessages(library(pelorin))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script) == 1L) dirname(script) else "bench", "helpers", "data-sets.R"))
calls <- benchmark_calls()
cat("Share of fits of reference-mixed cells that are marked as not mixed\n")
for (name in names(saved)) {
  runs <- saved[[name]]
  grid <- runs[[1L]]$cells
  set.seed(1)
  reference <- as.data.frame(do.call(pelorin, c(calls[[name]], list(zetaY = unique(grid$zetaY), zetaZ = unique(grid$zetaZ),
                                                                    n.sim = 20000L, n.chain = 4L, n.thread = threads,
                                                                    progress = FALSE, benchmark = FALSE))))
  mixed <- which(reference$rhat < 1.005 & reference$ess > 4000 & reference$feasible)
  marked <- sapply(runs, function(run) run$cells$mixed[mixed] %in% FALSE)
  fixed <- sapply(runs, function(run) !(run$cells$rhat[mixed] <= 1.01 & run$cells$ess[mixed] >= 100))
  cat(sprintf("%s: %d of %d cells well mixed in the reference run; over %d fits each, marked %.2f%% (%d of %d) by the rule, %.2f%% by R-hat <= 1.01 and ESS >= 100\n",
              name, length(mixed), nrow(grid), length(runs), 100 * mean(marked), sum(marked), length(marked),
              100 * mean(fixed)))
}
