# wendle::bart with this library against another build's (for example main's
# before a change to the sampler), on the peers' data at n = 10,000: Friedman's
# function, p = 10, 200 trees, 1,000 test rows, 500 kept draws after 100
# burn-in, one chain; with "binary", the response is whether y lies above its
# median (probit BART, with its latent draws). The builds alternate in fresh
# processes round by round; prints each one's median seconds with the spread
# and the median ratio of this build's time to the other's.
#
#   Rscript bench/wendle-builds.R /path/to/other/library [rounds] [binary]
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(if (length(script) == 1L) dirname(script) else "bench")
source(file.path(here, "helpers", "rounds.R"))
arguments <- commandArgs(TRUE)
if (length(arguments) < 1L) stop("give the other build's library")
other <- normalizePath(arguments[1])
rounds <- if (length(arguments) >= 2L) as.integer(arguments[2]) else 5L
binary <- length(arguments) >= 3L && arguments[3] == "binary"
response <- if (binary) "y <- as.numeric(y > stats::median(y));" else ""

# The same data and seed in every process; the library given comes first.
timing <- function(library) {
  sprintf(paste(
    ".libPaths(c(%s, .libPaths())); suppressMessages(library(wendle)); source(%s);",
    "n <- 1e4; p <- peer_settings$p; set.seed(20261223 + n);",
    "x <- matrix(runif(n * p), n, p); y <- friedman(x) + rnorm(n);", response,
    "x_test <- matrix(runif(peer_settings$num_test * p), peer_settings$num_test, p);",
    "set.seed(1);",
    "cat(system.time(bart(x, y, x_test, ntree = peer_settings$num_trees, ndpost = 500,",
    "                     nskip = 100, progress = FALSE))[['elapsed']], '\\n')"),
    deparse(library), deparse(file.path(here, "helpers", "peers.R")))
}

mine <- find.package("wendle")
cat(sprintf("wendle::bart at n = 1e4%s: this build (%s) against %s\n",
            if (binary) ", binary response" else "", dirname(mine), other))
seconds <- alternate_rounds(list(this = timing(dirname(mine)), other = timing(other)),
                            rounds = rounds)
print_rounds(seconds, list(`this / other` = c("this", "other")))
