# What case weights cost wendle::bart: the same fit with and without weights
# (each row's weight drawn from 1, 2 and 3), on the peers' data at n = 10,000:
# Friedman's function, p = 10, 200 trees, 500 kept draws after 100 burn-in,
# one chain. The two alternate in fresh processes round by round; prints
# each one's median seconds with the spread and the median ratio.
#
#   Rscript bench/wendle-weights.R [rounds]
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(if (length(script) == 1L) dirname(script) else "bench")
source(file.path(here, "helpers", "rounds.R"))
arguments <- commandArgs(TRUE)
rounds <- if (length(arguments) >= 1L) as.integer(arguments[1]) else 5L

timing <- function(weighted) {
  sprintf(paste(
    "suppressMessages(library(wendle)); source(%s);",
    "n <- 1e4; p <- peer_settings$p; set.seed(20261223 + n);",
    "x <- matrix(runif(n * p), n, p); y <- friedman(x) + rnorm(n);",
    "weights <- if (%s) sample(1:3, n, replace = TRUE);",
    "set.seed(1);",
    "cat(system.time(bart(x, y, ntree = peer_settings$num_trees, ndpost = 500,",
    "                     nskip = 100, progress = FALSE, weights = weights))[['elapsed']], '\\n')"),
    deparse(file.path(here, "helpers", "peers.R")), weighted)
}

cat(sprintf("wendle::bart at n = 1e4 with and without weights (%s)\n",
            dirname(find.package("wendle"))))
seconds <- alternate_rounds(list(weighted = timing(TRUE), plain = timing(FALSE)), rounds = rounds)
print_rounds(seconds, list(`weighted / plain` = c("weighted", "plain")))
