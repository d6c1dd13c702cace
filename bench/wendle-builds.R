# wendle::bart with this library against another build's (for example main's
# before a change to the sampler), on the peers' data and schedule at each
# size (n = 10,000 unless others are given): Friedman's function, p = 10,
# 200 trees, 1,000 test rows, one chain; at n = 1e4 500 kept draws after 100
# burn-in. With "binary", the response is whether y lies above its median
# (probit BART, with its latent draws). The builds alternate in fresh
# processes round by round; prints each one's median seconds with the spread
# and the median ratio of this build's time to the other's. With "cpu" the
# seconds are the process's CPU time (one thread: the sampler's own), which a
# busy machine's other work disturbs less than the elapsed time.
#
#   Rscript bench/wendle-builds.R /path/to/other/library [rounds] [n[,n...]] [binary] [cpu]
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(if (length(script) == 1L) dirname(script) else "bench")
source(file.path(here, "helpers", "rounds.R"))
source(file.path(here, "helpers", "peers.R"))
arguments <- commandArgs(TRUE)
if (length(arguments) < 1L) stop("give the other build's library")
other <- normalizePath(arguments[1])
rounds <- if (length(arguments) >= 2L) as.integer(arguments[2]) else 5L
options <- arguments[-(1:2)]
binary <- "binary" %in% options
cpu <- "cpu" %in% options
sizes <- setdiff(options, c("binary", "cpu"))
sizes <- if (length(sizes) >= 1L) as.numeric(strsplit(sizes[1], ",")[[1]]) else 1e4
response <- if (binary) "y <- as.numeric(y > stats::median(y));" else ""
clock <- if (cpu) "c('user.self', 'sys.self')" else "'elapsed'"

# The same data and seed in every process; the library given comes first.
timing <- function(library, size) {
  sprintf(paste(
    ".libPaths(c(%s, .libPaths())); suppressMessages(library(wendle)); source(%s);",
    "n <- %.0f; p <- peer_settings$p; set.seed(20261223 + n);",
    "x <- matrix(runif(n * p), n, p); y <- friedman(x) + rnorm(n);", response,
    "x_test <- matrix(runif(peer_settings$num_test * p), peer_settings$num_test, p);",
    "set.seed(1);",
    "cat(sum(system.time(bart(x, y, x_test, ntree = peer_settings$num_trees, ndpost = %d,",
    "                         nskip = %d, progress = FALSE))[%s]), '\\n')"),
    deparse(library), deparse(file.path(here, "helpers", "peers.R")), size$n, size$kept,
    size$burn_in, clock)
}

mine <- find.package("wendle")
for (size in Filter(function(size) size$n %in% sizes, peer_schedule)) {
  cat(sprintf("wendle::bart at n = %.0f (%d draws after %d)%s, %s seconds: this build (%s) against %s\n",
              size$n, size$kept, size$burn_in, if (binary) ", binary response" else "",
              if (cpu) "CPU" else "elapsed", dirname(mine), other))
  seconds <- alternate_rounds(list(this = timing(dirname(mine), size), other = timing(other, size)),
                              rounds = rounds)
  print_rounds(seconds, list(`this / other` = c("this", "other")))
}
