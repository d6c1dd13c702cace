# Runs pelorin's sensitivity tests inside an R started under valgrind (see the
# Makefile's valgrind target), then the paths users take: pelorin(), which
# samples through the chains routine, on a continuous and on a binary outcome,
# each on one and on two threads. Fails when a test or an analysis fails;
# valgrind's own exit code reports memory errors.
library(testthat)
results <- as.data.frame(test_dir(file.path("pelorin", "tests", "testthat"), filter = "sensitivity",
                                  package = "pelorin", load_package = "installed",
                                  stop_on_failure = FALSE, reporter = SummaryReporter$new()))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("sensitivity tests under valgrind: %d passed, %d failed\n", sum(results$passed), failed))

# Small settings: valgrind runs the sampler some fifty times slower.
set.seed(1)
n <- 60L
data <- data.frame(x1 = rnorm(n), x2 = rnorm(n))
data$z <- rbinom(n, 1L, pnorm(0.5 * data$x1))
data$y <- data$x1 - 0.5 * data$x2 + 0.4 * data$z + rnorm(n)
data$event <- as.integer(data$y > 0)
analyses <- list(
  list(name = "continuous outcome", formula = y ~ x1 + x2, outcome = "continuous"),
  list(name = "binary outcome", formula = event ~ x1 + x2, outcome = "binary")
)
analysis_failures <- 0L
for (analysis in analyses) {
  for (threads in 1:2) {
    label <- sprintf("%s on %d thread%s", analysis$name, threads, if (threads > 1L) "s" else "")
    fit <- tryCatch(
      suppressWarnings(pelorin::pelorin(analysis$formula, data, "z", outcome = analysis$outcome,
                                        zetaY = c(0, 0.5), zetaZ = c(0, 0.5), n.sim = 20L,
                                        n.burn.init = 20L, n.burn.cell = 5L, n.thin = 1L,
                                        n.thread = threads)),
      error = function(e) e)
    ok <- !inherits(fit, "error") && all(is.finite(fit$draws))
    if (!ok) analysis_failures <- analysis_failures + 1L
    cat(sprintf("%s under valgrind: %s\n", label,
                if (ok) "ran" else paste("failed:", conditionMessage(fit))))
  }
}
quit(status = if (failed + analysis_failures > 0) 1 else 0, save = "no")
