# wendle::bart beside its two peers, CRAN BART's wbart() and stochtree's MCMC
# sampler, on Friedman's function at n = 1e3, 1e4 and 1e5 (see
# helpers/peers.R). The peers are installed into bench/.lib when missing.
#
#   Rscript bench/bart-peers.R [rounds]
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
for (helper in c("rounds.R", "peers.R"))
  source(file.path(if (length(script) == 1L) dirname(script) else "bench", "helpers", helper))
load_peers(bench_directory())
arguments <- commandArgs(TRUE)
compare_peers(if (length(arguments) >= 1L) as.integer(arguments[1]) else 3L)
