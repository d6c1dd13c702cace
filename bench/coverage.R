# What the intervals cover: data with a hidden binary confounder U
# (prevalence 0.5, effect 0.8 on the treatment's probit index and 1 on the
# outcome), n = 400, and a unit effect of 1 + b x1; pelorin() at its default
# settings samples the cell of U's true strengths (estimand ATT). Prints, per
# effect heterogeneity b, how often the 95% interval covers the sample's
# average effect on the treated (the mean of the treated units' own effects)
# and the population's (over new samples), with the mean error of the
# estimate against each.
#
#   Rscript bench/coverage.R [replications] [processes] [setting=value ...]
#
# where each setting is an argument of pelorin() in place of its default
# (outcome.k=1 outcome.treatment.split=4 for outcome.model =
# bartOutcome(k = 1, treatment.split = 4)).
arguments <- commandArgs(trailingOnly = TRUE)
replications <- if (length(arguments) >= 1L) as.integer(arguments[1L]) else 150L
processes <- if (length(arguments) >= 2L) as.integer(arguments[2L]) else 6L
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script) == 1L) dirname(script) else "bench", "helpers", "settings.R"))
settings <- command_line_settings(arguments[-(1:2)])

scenario <- function(b) {
  # The population ATT: the mean of 1 + b x1 over the treated, by simulation.
  set.seed(99)
  n <- 2e6
  x1 <- rnorm(n)
  u <- rbinom(n, 1, 0.5)
  z <- rnorm(n) < -0.2 + 0.5 * x1 + 0.8 * u
  list(b = b, population = mean(1 + b * x1[z]))
}

replicate_once <- function(seed, setting, settings) {
  suppressMessages(library(pelorin))
  set.seed(seed)
  n <- 400
  x1 <- rnorm(n)
  x2 <- rnorm(n)
  u <- rbinom(n, 1, 0.5)
  z <- as.numeric(rnorm(n) < -0.2 + 0.5 * x1 + 0.8 * u)
  effect <- 1 + setting$b * x1
  y <- x1 + 0.5 * x2 + effect * z + u + rnorm(n)
  data <- data.frame(y, z, x1, x2)
  fit <- do.call(pelorin, c(list(y ~ x1 + x2, data, "z", estimand = "ATT", zetaY = 1 / sd(y), zetaZ = 0.8,
                                 n.thread = 1L, benchmark = FALSE, progress = FALSE), settings))
  cell <- as.data.frame(fit)
  sample <- mean(effect[z == 1])
  c(estimate = cell$estimate, lower = cell$lower, upper = cell$upper, sample = sample)
}

cluster <- parallel::makePSOCKcluster(processes)
on.exit(parallel::stopCluster(cluster))
parallel::clusterExport(cluster, "replicate_once")
cat(sprintf("%d replications per setting, n = 400, %s, the cell of U's true strengths\n", replications,
            describe_settings(settings)))
for (b in c(0.5, 2.5)) {
  setting <- scenario(b)
  started <- proc.time()[["elapsed"]]
  runs <- do.call(rbind, parallel::parLapplyLB(cluster, seq_len(replications), replicate_once, setting = setting,
                                               settings = settings))
  elapsed <- proc.time()[["elapsed"]] - started
  covered <- function(target) mean(runs[, "lower"] <= target & target <= runs[, "upper"])
  se <- function(share) sqrt(share * (1 - share) / nrow(runs))
  sample <- covered(runs[, "sample"])
  population <- covered(setting$population)
  cat(sprintf(paste("unit effect 1 + %.1f x1 (unit-effect sd %.1f): interval covers the sample ATT %.3f (se %.3f),",
                    "the population ATT %.3f (se %.3f); mean error against them %+.3f and %+.3f;",
                    "mean width %.3f; %.0f s on %d processes\n"),
              b, b, sample, se(sample), population, se(population), mean(runs[, "estimate"] - runs[, "sample"]),
              mean(runs[, "estimate"] - setting$population), mean(runs[, "upper"] - runs[, "lower"]), elapsed,
              processes))
}
