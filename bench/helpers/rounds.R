# Timing that a shared machine cannot fool easily: every contender is a piece
# of R code run in a fresh Rscript process, the contenders take turns within
# each round (in a new order every round), and what is reported is the median
# over the rounds with the spread (the lowest and highest), next to the load
# average the machine had while the rounds ran. Sourced by the benchmarks.

# The machine's one-minute load average.
machine_load <- function() {
  tryCatch(scan("/proc/loadavg", n = 1L, quiet = TRUE), error = function(e) NA_real_)
}

# Runs `code` (text whose output ends with a line of numbers, the first its
# own measured seconds) in a fresh Rscript with the given library path.
# Returns those numbers.
run_fresh <- function(code, library = paste(.libPaths(), collapse = ":")) {
  output <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE,
                    stderr = FALSE, env = paste0("R_LIBS=", library))
  values <- suppressWarnings(as.numeric(strsplit(trimws(output[length(output)]), " +")[[1]]))
  if (length(values) == 0L || anyNA(values)) stop("a contender printed no time: ", code)
  values
}

# `contenders` is a named list of code texts for run_fresh(), each run with
# `library` as its library path. Returns a
# rounds x contenders matrix of seconds, with the loads seen before each
# round and after the last as attribute "load" and each contender's other
# numbers of its first round as attribute "extra".
alternate_rounds <- function(contenders, rounds = 3L, seed = 1L,
                             library = paste(.libPaths(), collapse = ":")) {
  set.seed(seed)
  seconds <- matrix(NA_real_, rounds, length(contenders), dimnames = list(NULL, names(contenders)))
  loads <- numeric(rounds)
  extra <- list()
  for (r in seq_len(rounds)) {
    loads[r] <- machine_load()
    for (name in sample(names(contenders))) {
      values <- run_fresh(contenders[[name]], library)
      seconds[r, name] <- values[1]
      if (r == 1L) extra[[name]] <- values[-1]
    }
  }
  attr(seconds, "load") <- c(loads, machine_load())
  attr(seconds, "extra") <- extra
  seconds
}

# "median (lowest-highest)" of a vector.
median_spread <- function(values, digits = 2L) {
  sprintf("%.*f (%.*f-%.*f)", digits, stats::median(values), digits, min(values), digits,
          max(values))
}

# Prints every contender's median seconds with the spread, then each listed
# ratio (numerator over denominator, formed round by round, so that a slow
# round slows both) as its median with the spread, and the loads.
print_rounds <- function(seconds, ratios = list()) {
  cat(sprintf(paste("  %d rounds in fresh processes, contenders alternating; load average",
                    "before each round and after: %s (%d cores)\n"), nrow(seconds),
              paste(sprintf("%.1f", attr(seconds, "load")), collapse = " "), parallel::detectCores()))
  for (name in colnames(seconds))
    cat(sprintf("  %-22s %s s\n", name, median_spread(seconds[, name])))
  for (label in names(ratios)) {
    pair <- ratios[[label]]
    cat(sprintf("  %-22s %s\n", label, median_spread(seconds[, pair[1]] / seconds[, pair[2]])))
  }
}
