# What an analysis costs beyond its outcome BART fits: the default layout's
# chains on n = 2000, p = 10, the default 9 x 5 grid and the defaults'
# iteration proportions (a tenth as long), one thread, for every treatment
# model, beside the bare outcome fits of the same chains (wendle::bart with
# the same trees, rows, test rows and iterations). Contenders alternate in
# fresh processes; the ratios are formed round by round. "probitEM" is the
# default model (one Newton step a refit), "probitEM converged" the same
# model refitted to convergence at every iteration (newton.steps = NULL).
#
#   Rscript bench/analysis-bart.R [rounds]
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(if (length(script) == 1L) dirname(script) else "bench")
source(file.path(here, "helpers", "rounds.R"))
arguments <- commandArgs(TRUE)
rounds <- if (length(arguments) >= 1L) as.integer(arguments[1]) else 3L

setup <- sprintf(paste("suppressMessages(library(pelorin)); source(%s); d <- simulate(2000, 10, 1);",
                       "grid <- list(zetaY = seq(-2, 2, length.out = 9), zetaZ = seq(0, 2, length.out = 5));",
                       "treatment_models[['probitEM converged']] <- structure(list(maxIter = 30L, newtonSteps = 0L),",
                       "  class = 'probitEMTreatmentModel');"),
                 deparse(file.path(here, "helpers", "analysis.R")))
analysis <- function(model) {
  sprintf("%s cat(system.time(analyze_chains(d, treatment_models[[%s]], 1L, grid, default_settings))[['elapsed']])",
          setup, deparse(model))
}
# Each chain of the layout as one outcome fit: its burn-ins together, then its
# kept draws at the chains' thinning.
bare <- paste(setup, "ns <- asNamespace('pelorin'); s <- default_settings;",
              "layout <- ns$chain_layout(ns$cell_path(grid$zetaY, grid$zetaZ), 2L, s$n.sim);",
              "set.seed(3); cat(system.time(for (chain in layout) {",
              "  cells <- length(chain$cells);",
              "  wendle::bart(cbind(d$x, d$z), d$y, d$x_test, ntree = 75, k = 2, ndpost = cells * chain$n.sim,",
              "               nskip = s$n.burn.init + cells * s$n.burn.cell, keepevery = s$n.thin,",
              "               nthread = 1, progress = FALSE)",
              "})[['elapsed']])")

models <- c("probitEM", "probitEM converged", "probit", "bart")
contenders <- c(setNames(lapply(models, analysis), models), list(`outcome BART` = bare))
cat(sprintf("%s\n", format(Sys.time(), "%Y-%m-%d %H:%M %Z")))
cat(paste("analysis (chains, default layout) against its bare outcome BART fits: n = 2000, p = 10,",
          "9 x 5 grid, 50 + 10 + 100 x 2 iterations a cell for each of 2 chains, 75 trees, one thread\n"))
seconds <- alternate_rounds(contenders, rounds)
print_rounds(seconds, setNames(lapply(models, function(m) c(m, "outcome BART")),
                               paste(models, "/ BART")))
