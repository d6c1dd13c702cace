# What the intervals cover: data with a hidden binary confounder U
# (prevalence 0.5, effect 0.8 on the treatment's probit index and 1 on the
# outcome), n = 400, and a unit effect of 1 + b x1; pelorin() at its default
# settings samples the cell of U's true strengths (estimand ATT). Prints, per
# effect heterogeneity b, how often the 95% interval covers the sample's
# average effect on the treated (the mean of the treated units' own effects)
# and the population's (over new samples), with the mean error of the
# estimate against each.
#
#   Rscript bench/coverage.R [replications] [processes]
arguments <- commandArgs(trailingOnly = TRUE)
replications <- if (length(arguments) >= 1L) as.integer(arguments[1L]) else 150L
processes <- if (length(arguments) >= 2L) as.integer(arguments[2L]) else 6L

scenario <- function(b) {
  # The population ATT: the mean of 1 + b x1 over the treated, by simulation.
  set.seed(99)
  n <- 2e6
  x1 <- rnorm(n)
  u <- rbinom(n, 1, 0.5)
  z <- rnorm(n) < -0.2 + 0.5 * x1 + 0.8 * u
  list(b = b, population = mean(1 + b * x1[z]))
}

replicate_once <- function(seed, setting) {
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
  fit <- pelorin(y ~ x1 + x2, data, "z", estimand = "ATT", zetaY = 1 / sd(y), zetaZ = 0.8, n.thread = 1L,
                 benchmark = FALSE, progress = FALSE)
  cell <- as.data.frame(fit)
  sample <- mean(effect[z == 1])
  c(estimate = cell$estimate, lower = cell$lower, upper = cell$upper, sample = sample)
}

cluster <- parallel::makePSOCKcluster(processes)
on.exit(parallel::stopCluster(cluster))
parallel::clusterExport(cluster, "replicate_once")
cat(sprintf("%d replications per setting, n = 400, default settings, the cell of U's true strengths\n",
            replications))
for (b in c(0.5, 2.5)) {
  setting <- scenario(b)
  runs <- do.call(rbind, parallel::parLapplyLB(cluster, seq_len(replications), replicate_once, setting = setting))
  covered <- function(target) mean(runs[, "lower"] <= target & target <= runs[, "upper"])
  cat(sprintf(paste("unit effect 1 + %.1f x1 (unit-effect sd %.1f): interval covers the sample ATT %.2f,",
                    "the population ATT %.2f; mean error against them %+.3f and %+.3f\n"),
              b, b, covered(runs[, "sample"]), covered(setting$population),
              mean(runs[, "estimate"] - runs[, "sample"]), mean(runs[, "estimate"] - setting$population)))
}
