# Whether the reported Monte Carlo standard errors hold across seeds: one
# analysis per seed at pelorin()'s defaults (or the settings given), on
# birthwt and on a simulated data set of 500 observations, each in a process
# of its own on one thread (the draws do not depend on the threads). Prints,
# for the estimate and both interval ends at no confounding and at a strong
# cell inside the bound, the sd of the figure across seeds, the mean MCSE the
# analyses report and their ratio (with a 95% interval for the ratio from the
# chi-square distribution of the sd), and the median time per analysis.
#
#   Rscript bench/mcse_seeds.R [seeds] [processes] [setting=value ...]
#
# e.g. Rscript bench/mcse_seeds.R 100 8 n.chain=4. With 100 seeds a ratio's
# 95% interval spans about +-14%; 100 seeds take about 15 minutes on 8 cores.
# PELORIN_MCSE_FILE=path saves every analysis (its table of cells and its
# draws); Rscript bench/mcse_seeds.R path.rds reports on a saved file.
arguments <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(arguments) >= 1L && !grepl("[.]rds$", arguments[1L])) seq_len(as.integer(arguments[1L])) else seq_len(100L)
processes <- if (length(arguments) >= 2L) as.integer(arguments[2L]) else 8L
settings <- list()
for (setting in arguments[-(1:2)]) {
  parts <- strsplit(setting, "=", fixed = TRUE)[[1L]]
  settings[[parts[1L]]] <- type.convert(parts[2L], as.is = TRUE)
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script) == 1L) dirname(script) else "bench", "helpers", "data-sets.R"))
calls <- benchmark_calls()

analysis <- function(name, seed, settings) {
  suppressMessages(library(pelorin))
  call <- calls[[name]]
  set.seed(seed)
  seconds <- system.time(fit <- do.call(pelorin, c(call, list(n.thread = 1L, progress = FALSE), settings)))
  cells <- as.data.frame(fit)
  cells$bound <- if (is.null(cells$zetaY.bound)) NA_real_ else cells$zetaY.bound
  list(cells = cells, seconds = seconds[["elapsed"]], draws = matrix(fit$draws, dim(fit$draws)[1L]),
       chain = fit$chains$chain)
}

# The strong cell: at zetaZ = 1 (or the nearest column), the largest |zetaY|
# inside the bound on the side where the estimate moves towards zero.
strong_cell <- function(cells) {
  column <- which(cells$zetaZ == cells$zetaZ[which.min(abs(cells$zetaZ - 1))])
  inside <- column[is.na(cells$bound[column]) | abs(cells$zetaY[column]) < cells$bound[column]]
  ends <- inside[c(which.min(cells$zetaY[inside]), which.max(cells$zetaY[inside]))]
  ends[which.min(abs(cells$estimate[ends]))]
}

# The Monte Carlo error that this build of pelorin reports for a figure of a
# cell, from the run's draws (as as.data.frame() computes it), so that a saved
# file can be read with a newer estimator.
reported_error <- function(run, cell, figure) {
  columns <- pelorin:::chain_columns(run$draws[, cell], run$chain)
  switch(figure, estimate = pelorin:::mcse_mean(columns), lower = pelorin:::mcse_quantile(columns, 0.025),
         upper = pelorin:::mcse_quantile(columns, 0.975))
}

# The table of one data set's analyses, and whether the two chains of the
# strong cell agree on average across seeds: the mean difference of their
# means in posterior sd, with its t statistic. Chains that start apart but
# sample one posterior differ only by chance (|t| about 2 or less).
report <- function(name, runs) {
  first <- runs[[1L]]$cells
  if (is.null(first$bound)) first$bound <- first$zetaY.bound
  cells <- c("no confounding" = which.min(first$zetaY^2 + first$zetaZ^2), strong = strong_cell(first))
  cat(sprintf("\n%s: median %.1f s per analysis\n", name, stats::median(sapply(runs, `[[`, "seconds"))))
  rows <- NULL
  for (label in names(cells)) {
    cell <- cells[[label]]
    for (figure in c("estimate", "lower", "upper")) {
      values <- sapply(runs, function(run) run$cells[[figure]][cell])
      reported <- sapply(runs, function(run) reported_error(run, cell, figure))
      spread <- stats::sd(values)
      k <- length(values) - 1L
      ratio <- spread / mean(reported)
      rows <- rbind(rows, data.frame(
        cell = sprintf("%s (%.3g, %.3g)", label, first$zetaY[cell], first$zetaZ[cell]), figure = figure,
        sd.seeds = signif(spread, 3), mean.mcse = signif(mean(reported), 3), ratio = round(ratio, 2),
        ratio.95 = sprintf("%.2f-%.2f", ratio * sqrt(k / stats::qchisq(0.975, k)),
                           ratio * sqrt(k / stats::qchisq(0.025, k)))))
    }
  }
  print(rows, row.names = FALSE)
  strong <- cells[["strong"]]
  difference <- sapply(runs, function(run) {
    draws <- run$draws[, strong]
    (mean(draws[run$chain == 1L]) - mean(draws[run$chain == 2L])) / stats::sd(draws)
  })
  cat(sprintf("chains 1 - 2 at the strong cell: %.3f posterior sd on average (t = %.1f)\n", mean(difference),
              mean(difference) / stats::sd(difference) * sqrt(length(difference))))
}

if (length(arguments) >= 1L && grepl("[.]rds$", arguments[1L])) {
  suppressMessages(library(pelorin))
  saved <- readRDS(arguments[1L])
  for (name in names(saved)) report(name, saved[[name]])
  quit(save = "no")
}
cluster <- parallel::makePSOCKcluster(processes)
on.exit(parallel::stopCluster(cluster))
parallel::clusterExport(cluster, c("calls", "analysis"))
cat(sprintf("%d seeds per data set, %d processes of one thread; settings: %s\n", length(seeds), processes,
            if (length(settings) == 0L) "defaults" else
              paste(names(settings), unlist(settings), sep = " = ", collapse = ", ")))
saved <- list()
for (name in c("birthwt", "simulated")) {
  saved[[name]] <- parallel::parLapplyLB(cluster, seeds, function(seed, name, settings) analysis(name, seed, settings),
                                         name = name, settings = settings)
  report(name, saved[[name]])
}
file <- Sys.getenv("PELORIN_MCSE_FILE")
if (nzchar(file)) saveRDS(saved, file)
