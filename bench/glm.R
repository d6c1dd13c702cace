# The probit GLM fit: pelorin's routine against R's glm.fit() on the same
# synthetic problem (n = 100000, p = 10). Prints both times and their ratio.
library(pelorin)

set.seed(20240601)
n <- 100000
p <- 10
x <- cbind(1, matrix(rnorm(n * (p - 1)), n, p - 1))
beta <- c(-0.2, seq(-0.5, 0.5, length.out = p - 1))
y <- as.double(runif(n) < pnorm(drop(x %*% beta)))

repetitions <- 5
# The median of a few runs of each, after one run to warm up.
median_seconds <- function(fit) {
  fit()
  median(vapply(seq_len(repetitions), function(i) system.time(fit())[["elapsed"]], numeric(1)))
}

ours <- .Call(pelorin:::pelorin_glmFit, y, NULL, x, NULL, NULL)
theirs <- unname(coef(glm.fit(x, y, family = binomial(link = "probit"))))
difference <- max(abs(ours - theirs))
if (difference > 1e-12) stop(sprintf("coefficients differ by %g", difference))

pelorin_seconds <- median_seconds(function() .Call(pelorin:::pelorin_glmFit, y, NULL, x, NULL, NULL))
glm_seconds <- median_seconds(function() glm.fit(x, y, family = binomial(link = "probit")))

cat(sprintf("probit fit, n = %d, p = %d, median of %d runs\n", n, p, repetitions))
cat(sprintf("  largest coefficient difference: %.3g\n", difference))
cat(sprintf("  pelorin_glmFit: %.4f s\n", pelorin_seconds))
cat(sprintf("  glm.fit:        %.4f s\n", glm_seconds))
cat(sprintf("  glm.fit / pelorin_glmFit: %.2f\n", glm_seconds / pelorin_seconds))
