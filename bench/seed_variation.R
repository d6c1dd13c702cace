# How much the headline figures move between seeds: the README's birthwt
# analysis at pelorin()'s default grid, repeated over seeds, prints per zetaZ
# the significance threshold's mean, sd and range across seeds (in sd of bwt), the
# mean reported Monte Carlo error where the object carries one, and the time
# per analysis.
#
#   Rscript bench/seed_variation.R [seeds] [threads] [setting=value ...]
#
# e.g. Rscript bench/seed_variation.R 10 4 n.sim=1000 n.burn.cell=200
library(pelorin)
data(birthwt, package = "MASS")
birthwt$race <- factor(birthwt$race, labels = c("white", "black", "other"))

arguments <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(arguments) >= 1L) seq_len(as.integer(arguments[1L])) else 1:10
threads <- if (length(arguments) >= 2L) as.integer(arguments[2L]) else 4L
settings <- list()
for (setting in arguments[-(1:2)]) {
  parts <- strsplit(setting, "=", fixed = TRUE)[[1L]]
  settings[[parts[1L]]] <- type.convert(parts[2L], as.is = TRUE)
}

run <- function(seed) {
  set.seed(seed)
  seconds <- system.time(fit <- do.call(pelorin, c(list(bwt ~ age + lwt + race + ptl + ht + ui + ftv,
                                                        data = birthwt, treatment = "smoke",
                                                        n.thread = threads, progress = FALSE),
                                                   settings)))[["elapsed"]]
  summary <- suppressWarnings(summary(fit))
  thresholds <- summary$thresholds
  list(seconds = seconds, significance = thresholds$significance, zero = thresholds$zero,
       mcse = if (!is.null(summary$threshold.mcse)) summary$threshold.mcse$significance
              else rep(NA_real_, nrow(thresholds)),
       zetaZ = thresholds$zetaZ, cells = as.data.frame(fit), unmixed = nrow(summary$unmixed))
}

results <- lapply(seeds, run)
saved <- Sys.getenv("PELORIN_SEED_VARIATION_FILE")
if (nzchar(saved)) saveRDS(results, saved)
zetaZ <- results[[1L]]$zetaZ
collect <- function(name) sapply(results, `[[`, name)
significance <- matrix(collect("significance"), length(zetaZ))
zero <- matrix(collect("zero"), length(zetaZ))
mcse <- matrix(collect("mcse"), length(zetaZ))
cat(sprintf("birthwt, default grid, %d seeds, %d threads, settings: %s\n", length(seeds), threads,
            if (length(settings) == 0L) "defaults" else
              paste(names(settings), unlist(settings), sep = " = ", collapse = ", ")))
cat(sprintf("seconds per analysis: median %.1f (range %.1f to %.1f)\n", stats::median(collect("seconds")),
            min(collect("seconds")), max(collect("seconds"))))
table <- data.frame(zetaZ = zetaZ,
                    significance.mean = rowMeans(significance, na.rm = TRUE),
                    significance.sd = apply(significance, 1L, stats::sd, na.rm = TRUE),
                    significance.range = apply(significance, 1L, function(v) diff(range(v, na.rm = TRUE))),
                    reported.mcse = rowMeans(mcse, na.rm = TRUE),
                    not.reached = rowSums(is.na(significance)),
                    zero.mean = rowMeans(zero, na.rm = TRUE),
                    zero.sd = apply(zero, 1L, stats::sd, na.rm = TRUE),
                    zero.range = apply(zero, 1L, function(v) diff(range(v, na.rm = TRUE))))
print(format(table, digits = 3), row.names = FALSE)
cat(sprintf("cells flagged as not mixed per analysis: %s\n", paste(collect("unmixed"), collapse = " ")))
cat("significance threshold per seed (columns), per zetaZ (rows):\n")
print(round(significance, 2))
