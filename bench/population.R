# How often the intervals cover the population's and the sample's average
# effects when the effect varies strongly from unit to unit: n = 400, three
# covariates, a unit-level effect with sd 2.5 that grows with the covariate
# that also drives the treatment (so the ATE, ATT and ATC differ), and a
# hidden binary U of effects zetaY = 1 on the outcome and zetaZ = 0.5 on the
# treatment's probit, analysed at that true cell. Each replication draws a
# new sample and runs the ATE, ATT and ATC analyses with target = "sample"
# and target = "population" (the same chains: the bootstrap has its own
# stream), in processes of their own with one thread each. Prints, per
# estimand and target, the coverage of the population's effect (and for the
# sample target also of the sample's own effect) by the 95% interval, with
# Monte Carlo standard errors, the mean bias and the mean interval width.
#
#   Rscript bench/population.R [replications] [processes] [setting=value ...]
#
# e.g. Rscript bench/population.R 150 6 outcome.k=1 outcome.treatment.split=4
# PELORIN_POPULATION_FILE=path saves every analysis's interval.
arguments <- commandArgs(trailingOnly = TRUE)
replications <- if (length(arguments) >= 1L) as.integer(arguments[1L]) else 150L
processes <- if (length(arguments) >= 2L) as.integer(arguments[2L]) else 6L
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script) == 1L) dirname(script) else "bench", "helpers", "settings.R"))
settings <- command_line_settings(arguments[-(1:2)])

zetaY <- 1
zetaZ <- 0.5
effect_sd <- 2.5

simulate_population <- function(n) {
  x <- matrix(rnorm(n * 3), n, 3, dimnames = list(NULL, paste0("x", 1:3)))
  u <- rbinom(n, 1, 0.5)
  z <- rbinom(n, 1, pnorm(-0.2 + 0.6 * x[, 1] - 0.4 * x[, 2] + zetaZ * u))
  effect <- 1 + effect_sd * x[, 1]
  y <- x[, 1] + sin(x[, 2]) + 0.5 * x[, 3]^2 + effect * z + zetaY * u + rnorm(n)
  data.frame(y = y, z = z, x, effect = effect)
}

# The population's effects, from one very large sample (Monte Carlo error
# about 0.003).
truth <- local({
  set.seed(1)
  big <- simulate_population(2e6)
  c(ATE = mean(big$effect), ATT = mean(big$effect[big$z == 1]), ATC = mean(big$effect[big$z == 0]))
})

replicate_once <- function(r) {
  suppressMessages(library(pelorin))
  set.seed(1000L + r)
  data <- simulate_population(400L)
  rows <- list()
  for (estimand in c("ATE", "ATT", "ATC")) {
    covered <- switch(estimand, ATE = rep(TRUE, 400L), ATT = data$z == 1, ATC = data$z == 0)
    for (target in c("sample", "population")) {
      set.seed(r)
      fit <- do.call(pelorin, c(list(y ~ x1 + x2 + x3, data, "z", estimand = estimand, zetaY = zetaY,
                                     zetaZ = zetaZ, standardize = FALSE, benchmark = FALSE, n.thread = 1L,
                                     progress = FALSE, target = target), settings))
      cell <- fit$grid[1L, ]
      rows[[length(rows) + 1L]] <- data.frame(replication = r, estimand = estimand, target = target,
                                              estimate = cell$estimate, lower = cell$lower, upper = cell$upper,
                                              sample.effect = mean(data$effect[covered]))
    }
  }
  do.call(rbind, rows)
}

started <- proc.time()[["elapsed"]]
results <- do.call(rbind, parallel::mclapply(seq_len(replications), function(r) {
  tryCatch(suppressWarnings(replicate_once(r)), error = function(e) NULL)
}, mc.cores = processes, mc.preschedule = FALSE))
elapsed <- proc.time()[["elapsed"]] - started
if (nzchar(Sys.getenv("PELORIN_POPULATION_FILE"))) saveRDS(results, Sys.getenv("PELORIN_POPULATION_FILE"))

results$population.effect <- truth[results$estimand]
covers <- function(value, rows) mean(rows$lower <= value & value <= rows$upper)
cat(sprintf("%d replications of n = 400 (unit-level effect sd %.1f), hidden U at the true cell (zetaY = %g, zetaZ = %g); %.0f s on %d processes\n",
            length(unique(results$replication)), effect_sd, zetaY, zetaZ, elapsed, processes))
cat(sprintf("%s; population effects: ATE %.3f, ATT %.3f, ATC %.3f\n", describe_settings(settings), truth[["ATE"]],
            truth[["ATT"]], truth[["ATC"]]))
cat(sprintf("%-8s %-11s %22s %22s %8s %8s\n", "estimand", "target", "covers population (se)", "covers sample (se)",
            "bias", "width"))
for (estimand in c("ATE", "ATT", "ATC")) for (target in c("sample", "population")) {
  rows <- results[results$estimand == estimand & results$target == target, ]
  k <- nrow(rows)
  population <- mean(rows$lower <= rows$population.effect & rows$population.effect <= rows$upper)
  sample <- mean(rows$lower <= rows$sample.effect & rows$sample.effect <= rows$upper)
  cat(sprintf("%-8s %-11s %15.3f (%.3f) %15.3f (%.3f) %8.3f %8.3f\n", estimand, target, population,
              sqrt(population * (1 - population) / k), sample, sqrt(sample * (1 - sample) / k),
              mean(rows$estimate - rows$population.effect), mean(rows$upper - rows$lower)))
}
