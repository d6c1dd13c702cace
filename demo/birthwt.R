# The main job: how strong would an unmeasured confounder have to be to explain
# away the effect of maternal smoking on birth weight (MASS::birthwt)?
library(pelorin)
data(birthwt, package = "MASS")
birthwt$race <- factor(birthwt$race, labels = c("white", "black", "other"))

set.seed(20240611)
started <- proc.time()[["elapsed"]]
# A finer grid than the default, for a smooth plot, with half the default
# draws per cell: 153 cells, about 9 seconds on two threads (bench/demo.R).
fit <- pelorin(bwt ~ age + lwt + race + ptl + ht + ui + ftv, data = birthwt, treatment = "smoke",
               zetaY = seq(-2, 2, by = 0.25), zetaZ = seq(0, 2, by = 0.25), n.sim = 1000)
elapsed <- proc.time()[["elapsed"]] - started

print(summary(fit))
plot_file <- "birthwt-sensitivity.png"
png(plot_file, width = 1000, height = 800, res = 110)
plot(fit, outcome.unit = "grams")
invisible(dev.off())
cat(sprintf("\n%d cells on %d threads in %.1f seconds; contour plot written to %s\n",
            length(fit$zetaY) * length(fit$zetaZ), fit$settings$n.thread, elapsed, normalizePath(plot_file)))
