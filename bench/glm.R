# The probit GLM fit: pelorin's routine against R's glm.fit() on the same
# synthetic problems, from the size of the treatment model's refit inside an
# analysis (n = 2000) to n = 100000, with 10 and 50 predictors. Prints both
# times, their ratio and the largest coefficient difference for each.
library(pelorin)

problem <- function(n, p) {
  x <- cbind(1, matrix(rnorm(n * (p - 1)), n, p - 1))
  beta <- c(-0.2, seq(-0.5, 0.5, length.out = p - 1)) / sqrt(p / 10)
  list(x = x, y = as.double(runif(n) < pnorm(drop(x %*% beta))))
}

# The median of five timings of each, after one run to warm up; small
# problems are repeated within a timing so that it lasts long enough to read.
median_seconds <- function(fit, repetitions) {
  fit()
  timings <- vapply(seq_len(5), function(i) {
    system.time(for (r in seq_len(repetitions)) fit())[["elapsed"]] / repetitions
  }, numeric(1))
  median(timings)
}

set.seed(20240601)
cat("probit fit, medians of 5 timings\n")
cat(sprintf("%8s %4s %14s %14s %9s %12s\n", "n", "p", "pelorin (ms)", "glm.fit (ms)", "ratio",
            "coef diff"))
for (size in list(c(2000, 10), c(2000, 50), c(100000, 10), c(100000, 50))) {
  n <- size[1]
  p <- size[2]
  data <- problem(n, p)
  ours <- function() .Call(pelorin:::pelorin_glmFit, data$y, NULL, data$x, NULL, NULL)
  theirs <- function() glm.fit(data$x, data$y, family = binomial(link = "probit"))
  difference <- max(abs(ours() - unname(coef(theirs()))))
  if (difference > 1e-12) stop(sprintf("coefficients differ by %g at n = %d, p = %d", difference, n, p))
  repetitions <- if (n <= 2000) 50 else 1
  pelorin_seconds <- median_seconds(ours, repetitions)
  glm_seconds <- median_seconds(theirs, repetitions)
  cat(sprintf("%8d %4d %14.3f %14.3f %9.2f %12.3g\n", n, p, 1000 * pelorin_seconds,
              1000 * glm_seconds, glm_seconds / pelorin_seconds, difference))
}
