# What the sampler does as a confounder nears the bound (the |zetaY| at
# which U would explain all of the outcome's residual variance): at zetaZ = 0
# and 1, for zetaY at shares of that column's bound, at pelorin()'s default
# settings, over seeds, on birthwt and on a simulated data set of 500
# observations. Prints per share the largest R-hat, the smallest bulk ESS
# over the seeds and their median (which compares settings more steadily),
# and how far the estimate has moved from no confounding in posterior sd. The default grid's margin (bound_margin in R/confounder.R)
# comes from this table.
#
#   Rscript bench/bound_margin.R [seeds] [processes] [setting=value ...]
#
# e.g. Rscript bench/bound_margin.R 4 4 outcome.k=1 outcome.treatment.split=4
arguments <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(arguments) >= 1L) seq_len(as.integer(arguments[1L])) else 1:4
processes <- if (length(arguments) >= 2L) as.integer(arguments[2L]) else 4L
shares <- c(0, 0.5, 0.7, 0.8, 0.85, 0.9, 0.95, 0.99)

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script) == 1L) dirname(script) else "bench", "helpers", "data-sets.R"))
source(file.path(if (length(script) == 1L) dirname(script) else "bench", "helpers", "settings.R"))
settings <- command_line_settings(arguments[-(1:2)])
calls <- benchmark_calls()

analysis <- function(name, seed, zetaZ) {
  suppressMessages(library(pelorin))
  call <- calls[[name]]
  probe <- do.call(pelorin, c(call, list(zetaY = 0, zetaZ = zetaZ, n.sim = 4L, n.burn.init = 0L, n.thread = 1L,
                                         progress = FALSE, benchmark = FALSE)))
  bound <- as.data.frame(probe)$zetaY.bound[1L]
  set.seed(seed)
  fit <- do.call(pelorin, c(call, list(zetaY = -shares * bound, zetaZ = zetaZ, n.thread = 2L, progress = FALSE,
                                       benchmark = FALSE), settings))
  cells <- as.data.frame(fit)
  cells <- cells[order(-cells$zetaY), ]
  data.frame(share = shares, zetaY = cells$zetaY, moved = (cells$estimate - cells$estimate[1L]) / cells$sd[1L],
             rhat = cells$rhat, ess = cells$ess)
}

cluster <- parallel::makePSOCKcluster(processes)
on.exit(parallel::stopCluster(cluster))
parallel::clusterExport(cluster, c("calls", "analysis", "shares", "settings"))
jobs <- expand.grid(seed = seeds, zetaZ = c(0, 1), name = c("birthwt", "simulated"), stringsAsFactors = FALSE)
runs <- parallel::clusterMap(cluster, analysis, jobs$name, jobs$seed, jobs$zetaZ, .scheduling = "dynamic")
cat(sprintf("%d seeds, %s; zetaY below 0 at each share of the column's bound\n", length(seeds),
            describe_settings(settings)))
for (name in unique(jobs$name)) for (zetaZ in unique(jobs$zetaZ)) {
  chosen <- runs[jobs$name == name & jobs$zetaZ == zetaZ]
  all <- do.call(rbind, chosen)
  table <- do.call(rbind, lapply(split(all, all$share), function(rows) {
    data.frame(share = rows$share[1L], zetaY = signif(rows$zetaY[1L], 3), R2.Y = rows$share[1L]^2,
               moved.mean = round(mean(rows$moved), 2), moved.range = sprintf("%.2f..%.2f", min(rows$moved), max(rows$moved)),
               rhat.max = round(max(rows$rhat), 3), ess.min = round(min(rows$ess)), ess.median = round(median(rows$ess)))
  }))
  cat(sprintf("\n%s, zetaZ = %s (estimate moved: in posterior sd at no confounding)\n", name, zetaZ))
  print(table, row.names = FALSE)
}
