# The figures the README states about its birthwt examples, from the runs it
# shows (same data, seed and settings; the draws do not depend on the number
# of threads): the robustness values, the estimate without confounding, the
# thresholds at zetaZ = 0.5, the benchmarks' labels, how far confounders one
# to three times as strong as hypertension move the estimate, and the binary
# outcome's figures. Takes about a minute on four threads.
#   Rscript bench/readme-figures.R
suppressMessages(library(pelorin))
data(birthwt, package = "MASS")
birthwt$race <- factor(birthwt$race, labels = c("white", "black", "other"))
quietly <- function(expr) withCallingHandlers(expr, pelorin_unmixed_warning = function(w) {
  cat("warning:", conditionMessage(w), "\n")
  invokeRestart("muffleWarning")
})
formula <- bwt ~ age + lwt + race + ptl + ht + ui + ftv
run <- function(formula, ...) {
  set.seed(20240611)
  quietly(pelorin(formula, data = birthwt, treatment = "smoke", zetaY = seq(-2, 2, by = 0.25),
                  zetaZ = seq(0, 2, by = 0.25), n.thread = 4L, progress = FALSE, ...))
}
f <- function(value, digits = 3L) format(signif(value, digits))

fit <- run(formula, n.sim = 1000)
s <- summary(fit)
r <- s$robustness
cat(sprintf("robustness value: interval %s (Monte Carlo error %s), %s x the strongest covariate (%s); estimate %s\n",
            f(r$r2[1L], 2L), f(r$mc.error[1L], 2L), f(r$multiple[1L], 2L), attr(r, "strongest"), f(r$r2[2L], 2L)))
cat(sprintf("without confounding: %s g, 95%% interval %s to %s g\n", f(s$reference$estimate),
            f(s$reference$lower), f(s$reference$upper)))
at <- s$thresholds[s$thresholds$zetaZ == 0.5, ]
cat(sprintf("at zetaZ = 0.5: significance lost at zetaY = %s sd (%s g), estimate zero at zetaY = %s sd\n",
            f(at$significance, 2L), f(at$significance * s$outcome.sd, 2L), f(at$zero, 2L)))
cat("benchmark labels:", paste(asNamespace("pelorin")$benchmark_labels(fit$benchmarks), collapse = "; "), "\n")

# The same run with hypertension as the benchmark, one to three times as
# strong; the grid's draws are the same, as the benchmarks have chains of
# their own.
ht <- run(formula, n.sim = 1000, benchmark = "ht", multiples = 1:3)
b <- ht$benchmarks
cat(sprintf("%sx ht: estimate %s g, moved by %s g from no confounding; interval [%s, %s]\n", b$multiple,
            f(b$estimate), f(b$estimate - s$reference$estimate, 2L), f(b$lower), f(b$upper)), sep = "")

low <- run(low ~ age + lwt + race + ptl + ht + ui + ftv, n.sim = 400)
difference <- summary(low)
ratio <- summary(low, scale = "ratio")
cat(sprintf("low, without confounding: risk difference %s (95%% interval %s to %s), risk ratio %s (%s to %s)\n",
            f(difference$reference$estimate, 2L), f(difference$reference$lower, 2L),
            f(difference$reference$upper, 2L), f(ratio$reference$estimate), f(ratio$reference$lower, 2L),
            f(ratio$reference$upper, 2L)))
r <- difference$robustness
cat(sprintf("low, robustness value: interval %s; estimate %s (%s x the strongest covariate, %s)\n",
            f(r$r2[1L], 2L), f(r$r2[2L], 2L), f(r$multiple[2L], 2L), attr(r, "strongest")))
zero <- difference$weakest["zero", ]
cat(sprintf("low, weakest confounder on the grid that explains the effect away: zetaY = %s, zetaZ = %s\n",
            f(zero[["zetaY"]]), f(zero[["zetaZ"]])))
