# The threads an analysis runs on, on this machine and on a future's worker.

# The CPUs this R process may use, as parallelly::availableCores() finds
# them: R's "mc.cores" option when it is set, a batch scheduler's allocation
# (Slurm, PBS, SGE, LSF), a cgroups limit, the process's affinity (taskset),
# else the machine's cores. No more than the largest n.thread.
default_thread_count <- function() {
  option <- getOption("mc.cores")
  if (!is.null(option)) return(check_count(option, "the mc.cores option", 1L))
  as.integer(min(size_limit("n.thread"), parallelly::availableCores()))
}

# The threads of one worker: its machine's CPUs, found as above but without
# the "mc.cores" option (which the future framework sets to 1 in its workers
# against nested parallelism; here the threads are the parallelism), shared
# among the analysis's workers on that machine. shares counts them by host
# name; a host it does not name (a scheduler's node) runs one worker.
worker_thread_count <- function(shares) {
  counts <- parallelly::availableCores(which = "all")
  cores <- min(counts[names(counts) != "mc.cores"])
  share <- shares[this_host()]
  if (length(share) != 1L || is.na(share)) share <- 1L
  as.integer(max(1L, min(size_limit("n.thread"), cores %/% share)))
}

this_host <- function() Sys.info()[["nodename"]]

guessNumCores <- function() .Call(pelorin_guessNumCores)
