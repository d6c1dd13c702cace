# Whether the reported Monte Carlo standard errors hold across seeds: one
# analysis per seed at pelorin()'s defaults (or the settings given), on
# birthwt and on a simulated data set of 500 observations, each in a process
# of its own with two threads. Prints, for the estimate and both interval
# ends at no confounding and at a strong cell inside the bound, the sd of the
# figure across seeds, the mean MCSE the analyses report and their ratio
# (with a 95% interval for the ratio from the chi-square distribution of the
# sd), and the median time per analysis.
#
#   Rscript bench/mcse_seeds.R [seeds] [processes] [setting=value ...]
#
# e.g. Rscript bench/mcse_seeds.R 40 6 n.chain=4
# PELORIN_MCSE_FILE=path saves every analysis's table of cells.
arguments <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(arguments) >= 1L) seq_len(as.integer(arguments[1L])) else seq_len(40L)
processes <- if (length(arguments) >= 2L) as.integer(arguments[2L]) else 6L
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
  seconds <- system.time(fit <- do.call(pelorin, c(call, list(n.thread = 2L, progress = FALSE), settings)))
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

cluster <- parallel::makePSOCKcluster(processes)
on.exit(parallel::stopCluster(cluster))
parallel::clusterExport(cluster, c("calls", "analysis"))
cat(sprintf("%d seeds per data set, %d processes of 2 threads; settings: %s\n", length(seeds), processes,
            if (length(settings) == 0L) "defaults" else
              paste(names(settings), unlist(settings), sep = " = ", collapse = ", ")))
saved <- list()
for (name in c("birthwt", "simulated")) {
  runs <- parallel::parLapplyLB(cluster, seeds, function(seed, name, settings) analysis(name, seed, settings),
                                name = name, settings = settings)
  saved[[name]] <- runs
  first <- runs[[1L]]$cells
  cells <- c("no confounding" = which.min(first$zetaY^2 + first$zetaZ^2), strong = strong_cell(first))
  cat(sprintf("\n%s: median %.1f s per analysis\n", name, stats::median(sapply(runs, `[[`, "seconds"))))
  rows <- NULL
  for (label in names(cells)) {
    cell <- cells[[label]]
    for (figure in c("estimate", "lower", "upper")) {
      error <- c(estimate = "mcse", lower = "mcse.lower", upper = "mcse.upper")[[figure]]
      values <- sapply(runs, function(run) run$cells[[figure]][cell])
      reported <- sapply(runs, function(run) run$cells[[error]][cell])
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
}
file <- Sys.getenv("PELORIN_MCSE_FILE")
if (nzchar(file)) saveRDS(saved, file)
