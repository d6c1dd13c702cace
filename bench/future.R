# The chains as futures: the same analysis in one R process on all its
# threads, and on two multisession workers with half the threads each; and
# the cost of the future layer on a small grid, one worker with all the
# threads against the same threads in this session. Each run is timed in a
# fresh R process, the configurations alternate within every round, and the
# medians are printed with the spread (smallest and largest) of the rounds.
#
#   Rscript bench/future.R [rounds] [threads] [n]
arguments <- commandArgs(TRUE)
if (length(arguments) >= 1L && arguments[1] == "run") {
  # One timed analysis: run <n> <threads> <workers> <grid rows> <grid columns>
  library(pelorin)
  n <- as.integer(arguments[2]); threads <- as.integer(arguments[3]); workers <- as.integer(arguments[4])
  rows <- as.integer(arguments[5]); columns <- as.integer(arguments[6])
  set.seed(11)
  p <- 10L
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  data <- data.frame(x, z = rbinom(n, 1L, pnorm(0.4 * x[, 1] - 0.3 * x[, 2])))
  data$y <- x[, 1] + sin(x[, 2]) + 0.5 * x[, 3]^2 + data$z + rnorm(n)
  if (workers > 0L) {
    future::plan(future::multisession, workers = workers)
    invisible(future::value(lapply(seq_len(workers), function(i) future::future(NULL))))  # workers up
  }
  set.seed(1)
  seconds <- system.time(fit <- pelorin(y ~ ., data, "z", grid.dim = c(rows, columns), n.sim = 200L,
                                        n.burn.init = 50L, n.burn.cell = 10L, n.thin = 2L,
                                        n.thread = threads, benchmark = FALSE, progress = FALSE))
  cat(seconds[["elapsed"]], digest = sum(fit$draws), "\n")
  quit(save = "no")
}

rounds <- if (length(arguments) >= 1L) as.integer(arguments[1]) else 3L
threads <- if (length(arguments) >= 2L) as.integer(arguments[2]) else 8L
n <- if (length(arguments) >= 3L) as.integer(arguments[3]) else 10000L
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))

time_run <- function(n, threads, workers, rows, columns) {
  output <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), "run", n, threads, workers, rows, columns), stdout = TRUE)
  values <- as.numeric(strsplit(trimws(output[length(output)]), " +")[[1]])
  c(seconds = values[1], digest = values[2])
}

# Rounds of configs, alternating their order from round to round.
compare <- function(title, configs) {
  times <- matrix(NA_real_, rounds, length(configs), dimnames = list(NULL, names(configs)))
  digests <- times
  for (r in seq_len(rounds)) {
    order <- if (r %% 2L == 1L) seq_along(configs) else rev(seq_along(configs))
    for (k in order) {
      result <- do.call(time_run, configs[[k]])
      times[r, k] <- result[["seconds"]]
      digests[r, k] <- result[["digest"]]
    }
  }
  cat(sprintf("\n== %s ==\n", title))
  for (k in seq_along(configs)) {
    cat(sprintf("  %-40s median %7.2f s  (min %7.2f, max %7.2f)\n", names(configs)[k],
                stats::median(times[, k]), min(times[, k]), max(times[, k])))
  }
  ratio <- times[, 2] / times[, 1]
  cat(sprintf("  ratio %s / %s: median %.3f (min %.3f, max %.3f) over %d rounds\n", names(configs)[2],
              names(configs)[1], stats::median(ratio), min(ratio), max(ratio), rounds))
  cat(sprintf("  same draws in every run: %s\n", if (length(unique(as.vector(digests))) == 1L) "yes" else "NO"))
}

cat(sprintf("%s, %d cores, %d rounds in fresh R processes\n", format(Sys.time(), "%Y-%m-%d %H:%M %Z"),
            parallel::detectCores(), rounds))
half <- max(1L, threads %/% 2L)
compare(sprintf("n = %d, p = 10, 9 x 5 grid, 200 draws a cell (50 + 10 burn-in, thin 2), 2 chains", n),
        stats::setNames(list(list(n, threads, 0L, 9L, 5L), list(n, half, 2L, 9L, 5L)),
                        c(sprintf("one process, %d threads", threads),
                          sprintf("two workers, %d threads each", half))))
compare("the future layer on a small grid: n = 500, 3 x 3 grid",
        stats::setNames(list(list(500L, threads, 0L, 3L, 3L), list(500L, threads, 1L, 3L, 3L)),
                        c(sprintf("this session, %d threads", threads),
                          sprintf("one multisession worker, %d threads", threads))))
