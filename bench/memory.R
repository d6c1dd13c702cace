# The peak memory of a short pelorin() analysis (p = 10, a 5 x 3 grid, the
# default treatment model unless another is named) at each size and thread
# count, beside the package's own estimate: each run in a fresh R, its peak
# resident size read from the kernel (VmHWM) after the analysis and R's
# baseline before the data are made. Few draws keep the runs short: the
# peak hardly depends on them, since the fits, the treatment model's state
# and the overlap check's kept fits do not grow with n.sim, and the
# analysis's own draws take about 80 bytes per draw and cell.
#
# With "weighted" the analysis takes case weights 1, 2 and 3 in turn.
#
#   Rscript bench/memory.R n[,n...] threads[,threads...] [probitEM|probit|bart] [weighted]
arguments <- commandArgs(TRUE)
sizes <- if (length(arguments) >= 1L) as.numeric(strsplit(arguments[1], ",")[[1]]) else 1e5
threads <- if (length(arguments) >= 2L) as.integer(strsplit(arguments[2], ",")[[1]]) else c(1L, 4L)
model <- if (length(arguments) >= 3L) arguments[3] else "probitEM"
weighted <- length(arguments) >= 4L && arguments[4] == "weighted"
constructors <- c(probitEM = "probitEMTreatment()", probit = "probitTreatment()",
                  bart = "bartTreatment()")

run <- function(n, count) {
  code <- sprintf(paste(
    "peak <- function() 1024 * as.numeric(gsub('[^0-9]', '', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)));",
    "suppressMessages(library(pelorin)); base <- peak(); set.seed(1); n <- %.0f;",
    "x <- matrix(rnorm(n * 10), n, 10); z <- rbinom(n, 1, pnorm(0.4 * x[, 1]));",
    "d <- data.frame(y = x[, 1] + z + rnorm(n), z = z, x); rm(x); w <- if (%s) rep(1:3, length.out = n);",
    "estimate <- tryCatch(pelorin:::estimated_analysis_bytes(n, 10, %d, %s, weighted = %s)[['total']], error = function(e) NA);",
    "fit <- pelorin(reformulate(paste0('X', 1:10), 'y'), d, 'z', treatment.model = %s, grid.dim = c(5, 3), n.sim = 4, n.burn.init = 2,",
    "               n.burn.cell = 1, n.thin = 1, n.thread = %d, progress = FALSE, weights = w);",
    "cat(base, peak(), estimate, '\\n')"), n, weighted, count, constructors[[model]], weighted, constructors[[model]],
    count)
  output <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  as.numeric(strsplit(trimws(output[length(output)]), " +")[[1]])
}

cat(sprintf("%s: peak resident memory of pelorin() (p = 10, 5 x 3 grid, %s%s) and its estimate\n",
            format(Sys.time(), "%Y-%m-%d %H:%M %Z"), constructors[[model]], if (weighted) ", weights 1 to 3" else ""))
cat(sprintf("  %9s %7s %10s %10s %10s %9s\n", "n", "threads", "R alone", "peak", "estimate",
            "est/peak"))
for (n in sizes) for (count in threads) {
  values <- run(n, count)
  cat(sprintf("  %9.0f %7d %8.0f MB %8.0f MB %8.0f MB %9.2f\n", n, count, values[1] / 1e6,
              values[2] / 1e6, values[3] / 1e6, values[3] / values[2]))
}
