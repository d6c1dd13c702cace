# Whether whole case weights give the posterior of the rows repeated: 300
# simulated observations with a nonlinear outcome and a hidden binary U
# (effects 0.5 sd on the outcome and 0.5 on the treatment's probit), each
# given a weight of 1, 2 or 3. The weighted analysis and the analysis of the
# rows repeated (600 rows) run with the same settings and several seeds; for
# the cell without confounding and two cells with a real confounder, prints
# the posterior mean and sd of the ATE under each, the difference of the means
# over the seeds with its Monte Carlo standard error (from the spread of the
# seeds' means) and the ratio of the posterior sds.
#
#   Rscript bench/weights.R [seeds] [outcome] [model] [threads]
#
# outcome: continuous (the default) or binary; model: probitEM (the default),
# probit or bart.
arguments <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(arguments) >= 1L) as.integer(arguments[1L]) else 4L
outcome <- if (length(arguments) >= 2L) arguments[2L] else "continuous"
model <- if (length(arguments) >= 3L) arguments[3L] else "probitEM"
threads <- if (length(arguments) >= 4L) as.integer(arguments[4L]) else 4L
suppressMessages(library(pelorin))

set.seed(2026)
n <- 300
x <- matrix(rnorm(n * 3), n, 3, dimnames = list(NULL, paste0("x", 1:3)))
u <- rbinom(n, 1, 0.5)
z <- rbinom(n, 1, pnorm(0.4 * x[, 1] - 0.3 * x[, 2] + 0.5 * u))
signal <- x[, 1] + sin(x[, 2]) + 0.5 * x[, 3]^2 + 0.5 * z + 0.5 * u
y <- if (outcome == "binary") rbinom(n, 1, pnorm(signal - 1)) else signal + rnorm(n)
data <- data.frame(y = y, z = z, x)
data$w <- sample(1:3, n, replace = TRUE)
repeated <- data[rep(seq_len(n), data$w), ]

treatment.model <- switch(model, probitEM = probitEMTreatment(), probit = probitTreatment("normal"),
                          bart = bartTreatment())
cells <- data.frame(zetaY = c(0, 0.5, 1), zetaZ = c(0, 0.5, 1))
fit_cells <- function(data, seed, weights = NULL) {
  set.seed(seed)
  fit <- suppressWarnings(pelorin(y ~ x1 + x2 + x3, data, "z", zetaY = unique(cells$zetaY),
                                  zetaZ = unique(cells$zetaZ), weights = weights, benchmark = FALSE,
                                  treatment.model = treatment.model, n.thread = threads, progress = FALSE))
  table <- as.data.frame(fit)
  merge(cells, table[c("zetaY", "zetaZ", "estimate", "sd", "mcse")], sort = FALSE)
}

started <- proc.time()[["elapsed"]]
runs <- lapply(seq_len(seeds), function(s) {
  list(weighted = fit_cells(data, 100 + s, data$w), repeated = fit_cells(repeated, 100 + s))
})
column <- function(kind, name) sapply(runs, function(run) run[[kind]][[name]])
means <- list(weighted = column("weighted", "estimate"), repeated = column("repeated", "estimate"))
sds <- list(weighted = column("weighted", "sd"), repeated = column("repeated", "sd"))
difference <- means$weighted - means$repeated
spread <- if (seeds > 1L) apply(difference, 1L, stats::sd) / sqrt(seeds) else NA_real_
report <- data.frame(cells, mean.weighted = rowMeans(means$weighted), mean.repeated = rowMeans(means$repeated),
                     difference = rowMeans(difference), mc.se = spread,
                     sd.weighted = rowMeans(sds$weighted), sd.repeated = rowMeans(sds$repeated),
                     sd.ratio = rowMeans(sds$weighted) / rowMeans(sds$repeated),
                     mcse.cell = rowMeans(column("weighted", "mcse")))
cat(sprintf("Whole weights (1 to 3) against the rows repeated: %s outcome, %s treatment model, %d seeds, %d rows (%d repeated), %.0fs\n",
            outcome, model, seeds, n, nrow(repeated), proc.time()[["elapsed"]] - started))
print(format(report, digits = 3L), row.names = FALSE)
