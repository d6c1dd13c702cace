# The sampling settings of an analysis: how many draws, burn-in and thinning,
# how many chains and threads. They are checked and gathered here into one
# record, from which the routines' control lists and the settings kept in the
# result are read.

sampling_names <- c("n.sim", "n.burn.init", "n.burn.cell", "n.thin", "n.chain", "n.thread")

# n.thread = NULL leaves the threads to each machine: its own share of the
# cores (see cores.R).
sampling_settings <- function(n.sim, n.burn.init, n.burn.cell, n.thin, n.chain, n.thread = NULL) {
  settings <- list(n.sim = check_count(n.sim, "n.sim", 1L), n.burn.init = check_count(n.burn.init, "n.burn.init"),
                   n.burn.cell = check_count(n.burn.cell, "n.burn.cell"), n.thin = check_count(n.thin, "n.thin", 1L),
                   n.chain = check_count(n.chain, "n.chain", 1L),
                   n.thread = if (!is.null(n.thread)) check_count(n.thread, "n.thread", 1L))
  if (settings$n.sim < settings$n.chain)
    stop_input(sprintf("'n.sim' (%d) must be at least 'n.chain' (%d): the chains share each cell's draws",
                       settings$n.sim, settings$n.chain))
  settings
}

# pelorin()'s sampling arguments, with those held in 'control' (a list such as
# list(n.sim = 500, n.chain = 4), which one analysis can hand to the next) in
# place of their defaults. given names the arguments the caller wrote.
merge_sampling_control <- function(arguments, control, given) {
  if (is.null(control)) return(arguments)
  if (!is.list(control) || (length(control) > 0L && (is.null(names(control)) || any(names(control) == ""))))
    stop_input("'control' must be a list of named sampling settings, such as list(n.sim = 500, n.chain = 4)")
  unknown <- setdiff(names(control), sampling_names)
  if (length(unknown) > 0L)
    stop_input(sprintf("'control' holds %s, which %s not a sampling setting; it may hold %s",
                       paste0("'", unknown, "'", collapse = ", "), if (length(unknown) == 1L) "is" else "are",
                       paste(sampling_names, collapse = ", ")))
  twice <- intersect(names(control), given)
  if (length(twice) > 0L)
    stop_input(sprintf("%s given both as an argument and in 'control'; give each setting once",
                       paste0("'", twice, "'", collapse = ", ")))
  utils::modifyList(arguments, control, keep.null = TRUE)
}

# What the chains routine's control list holds, for a machine running
# threads threads.
chain_control <- function(sampling, threads, verbose, progress, outcome = "continuous") {
  list(n.burn.init = sampling$n.burn.init, n.burn.cell = sampling$n.burn.cell, n.thin = sampling$n.thin,
       n.thread = as.integer(threads), verbose = verbose, progress = progress, outcome = outcome)
}

# What the grid routine's iteration control holds.
grid_iteration_control <- function(sampling, outcome = "continuous") {
  list(n.sim = sampling$n.sim, n.burn.init = sampling$n.burn.init, n.burn.cell = sampling$n.burn.cell,
       n.thin = sampling$n.thin, n.thread = local_threads(sampling), outcome = outcome)
}

# The threads of a run on this machine.
local_threads <- function(sampling) {
  if (is.null(sampling$n.thread)) default_thread_count() else sampling$n.thread
}
