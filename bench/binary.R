# A binary outcome against a continuous one on data of the same size: the
# same covariates, treatment, grid, treatment model and iteration counts, with
# the outcome either y itself or the indicator of y above its median. Prints
# the best of three times of each on 1 and 4 threads and their ratio.
#
# The binary analysis does more per iteration: a latent normal draw per
# observation in the outcome fit, normal distribution functions in the
# confounder's conditional, and the arms' probabilities for every kept draw.
library(pelorin)

simulate <- function(n, p, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  z <- as.double(rbinom(n, 1, pnorm(0.4 * x[, 1] - 0.3 * x[, 2])))
  y <- x[, 1] + sin(x[, 2]) + 0.5 * x[, 3]^2 + z + rnorm(n)
  list(continuous = (y - mean(y)) / sd(y), binary = as.double(y > median(y)), z = z, x = x,
       x_test = cbind(x, 1 - z))
}

model <- structure(list(maxIter = 30L), class = "probitEMTreatmentModel")

analyze <- function(data, outcome, threads) {
  set.seed(3)
  control <- list(n.sim = 100L, n.burn.init = 100L, n.burn.cell = 20L, n.thin = 1L, n.thread = threads,
                  outcome = outcome)
  .Call(pelorin:::pelorin_fitSensitivityAnalysis, data[[outcome]], data$z, data$x, data$x_test,
        c(0, 0.5, 1, 1.5), c(0, 0.5, 1, 1.5), 0.5, "ATE", model, control, FALSE)
}

data <- simulate(2000, 10, 1)
repetitions <- 3
cat(sprintf("binary vs continuous outcome, n = 2000, p = 10, 4 x 4 grid, probit EM treatment model, best of %d\n",
            repetitions))
cat(sprintf("  %-8s %12s %12s %8s\n", "threads", "continuous", "binary", "ratio"))
for (threads in c(1L, 4L)) {
  # Taken in turns, so that a busy spell of the machine hits both sides.
  times <- replicate(repetitions, vapply(c("continuous", "binary"), function(outcome) {
    system.time(analyze(data, outcome, threads))[["elapsed"]]
  }, numeric(1)))
  seconds <- apply(times, 1, min)
  cat(sprintf("  %-8d %11.2fs %11.2fs %8.2f\n", threads, seconds[1], seconds[2], seconds[2] / seconds[1]))
}
