# Where the chains run. An analysis runs them on this session's threads
# unless the user's future plan says otherwise: under any plan but the
# default plan(sequential) (multisession, cluster, future.batchtools'
# schedulers, ...) the chains are shared out among futures, each running its
# share on its worker's threads; with cluster = a parallel cluster, they run
# as futures on its nodes, whatever the plan. Every chain carries its own
# stream, so where it runs never changes its draws.

# Runs the chains that keep$todo() lists and hands each finished block to
# keep$add(); threads is the user's n.thread (NULL: each machine's share).
run_chain_blocks <- function(call, chains, threads, cluster, progress, keep) {
  if (length(keep$todo()) == 0L) return(invisible())
  if (chains_run_here(cluster)) return(run_here(call, chains, threads, progress, keep))
  if (!is.null(cluster)) {
    check_cluster_nodes(cluster)
    previous <- future::plan("list")
    # Putting the plan back talks to the nodes again; one that died makes
    # that fail too, which must not hide what went wrong.
    on.exit(tryCatch(future::plan(previous), error = function(e) NULL), add = TRUE)
    tryCatch(future::plan(future::cluster, workers = cluster), error = function(e) unreachable_workers(e, keep))
  }
  run_as_futures(call, chains, threads, progress, keep, plan_hosts(cluster))
}

chains_run_here <- function(cluster) is.null(cluster) && inherits(future::plan("next"), "sequential")

# On this session's threads: all chains in one call, which keeps every thread
# busy to the end; with a resume file, in blocks of one chain per thread,
# longest first, so that each block is kept as it finishes.
run_here <- function(call, chains, threads, progress, keep) {
  threads <- if (is.null(threads)) default_thread_count() else threads
  todo <- keep$todo()
  blocks <- list(todo)
  if (keep$saves) {
    longest_first <- todo[order(chain_costs(chains[todo], call$control), decreasing = TRUE)]
    blocks <- unname(split(longest_first, ceiling(seq_along(longest_first) / threads)))
  }
  for (block in blocks) {
    keep$add(block, run_chain_block(new_block(call, chains, block, threads, progress,
                                              whole = length(blocks) == 1L)))
  }
}

new_block <- function(call, chains, members, threads, progress, shares = NULL, whole = FALSE, stop = NULL) {
  call$control$n.thread <- if (!is.null(threads)) as.integer(threads)
  c(call, list(chains = chains[members], shares = shares, progress = progress, whole = whole, stop = stop))
}

# One future per worker (one per stretch of the grid under a scheduler's plan,
# whose workers are unlimited), each with an even share of the work; with a
# resume file, four smaller blocks per worker, each sent when a worker comes
# free, so that each is kept as it finishes. The futures are watched from
# here, so that Ctrl-C is seen within a tenth of a second and progress is
# relayed as it comes.
run_as_futures <- function(call, chains, threads, progress, keep, hosts) {
  todo <- keep$todo()
  workers <- future::nbrOfWorkers()
  if (!is.finite(workers)) workers <- length(unique(vapply(chains[todo], `[[`, 0L, "stretch")))
  workers <- max(1L, min(workers, length(todo)))
  count <- min(length(todo), if (keep$saves) 4L * workers else workers)
  shares <- lapply(share_chains(chains[todo], call$control, rep(1, count)), function(share) todo[share])
  shares <- shares[lengths(shares) > 0L]
  hosts <- if (is.null(hosts)) stats::setNames(min(workers, length(shares)), this_host()) else hosts
  library <- dirname(system.file(package = "pelorin"))
  futures <- vector("list", length(shares))
  workers_seen <- vector("list", length(shares))
  stop_file <- tempfile("pelorin-stop-")
  on.exit(stop_workers(futures, stop_file), add = TRUE)
  launch <- function(b) {
    block <- new_block(call, chains, shares[[b]], threads, progress, shares = hosts, stop = stop_file)
    tryCatch(future::future(on_worker(block, library), substitute = TRUE, seed = FALSE,
                            globals = list(on_worker = on_worker, block = block, library = library),
                            packages = character()),
             FutureError = identity)
  }
  # Each block says first which process runs it; the note is taken, not shown.
  noting_worker <- function(b, expr) {
    withCallingHandlers(expr, pelorin_worker = function(note) {
      workers_seen[[b]] <<- note$worker
      restart <- findRestart("muffleMessage", note)
      if (!is.null(restart)) invokeRestart(restart)
    })
  }
  # A block whose worker died is noted, and the others are waited for, so
  # that every chain that finishes is kept.
  # Ctrl-C is taken only while the loop waits, never while a block is sent
  # or a result read, so that no worker's connection is left in the middle
  # of a message; a plan that runs each future as it is made (a local
  # batchtools backend) has no connection, and is left to take it anywhere.
  connected <- !inherits(future::plan("next"), "uniprocess")
  wait <- if (connected) function() allowInterrupts(Sys.sleep(0.1)) else function() Sys.sleep(0.1)
  waiting <- seq_along(shares)
  running <- integer()
  lost <- list()
  guard <- if (connected) suspendInterrupts else identity
  guard(while (length(waiting) + length(running) > 0L) {
    while (length(waiting) > 0L && length(running) < workers) {
      b <- waiting[1L]
      launched <- launch(b)
      if (inherits(launched, "FutureError")) {
        # The first blocks find no worker: the plan's are gone. Later ones,
        # a worker that died; the blocks not yet sent are lost with it.
        if (length(running) == 0L && length(lost) == 0L && keep$finished() == 0L)
          unreachable_workers(launched, keep)
        lost <- c(lost, lapply(waiting, function(w) list(block = w, error = launched)))
        waiting <- integer()
        break
      }
      futures[[b]] <- launched
      running <- c(running, b)
      waiting <- waiting[-1L]
    }
    for (b in running) {
      finished <- tryCatch(noting_worker(b, if (future::resolved(futures[[b]])) list(value = future::value(futures[[b]]))),
                           FutureError = function(e) list(error = e))
      if (is.null(finished)) next
      running <- setdiff(running, b)
      if (inherits(finished$value, "pelorin_interrupted"))
        finished$error <- simpleError("the worker was interrupted")
      if (is.null(finished$error)) keep$add(shares[[b]], finished$value)
      else lost[[length(lost) + 1L]] <- list(block = b, error = finished$error)
    }
    if (length(running) > 0L) wait()
  })
  futures <- list()
  if (length(lost) > 0L) lost_workers(lost, workers_seen, shares, keep)
}

# What a future runs: a function of the base environment, so that it needs
# nothing to be unserialized, which loads this package from the library this
# session loaded it from (when the worker's own libraries lack it), says
# which process it is, and runs its block.
on_worker <- function(block, library) {
  # A block stopped from the session that sent it (after Ctrl-C there) ends
  # with a result that says so, so that the future still returns one and the
  # worker is free for the next.
  tryCatch({
    loadNamespace("pelorin", lib.loc = c(.libPaths(), library))
    worker <- list(host = Sys.info()[["nodename"]], pid = Sys.getpid())
    message(structure(class = c("pelorin_worker", "immediateCondition", "message", "condition"),
                      list(message = "", call = NULL, worker = worker)))
    utils::getFromNamespace("run_chain_block", "pelorin")(block)
  }, interrupt = function(condition) structure(list(), class = "pelorin_interrupted"))
}
environment(on_worker) <- baseenv()

# After Ctrl-C or a failure: the blocks still at work stop, as on Ctrl-C,
# where they can see the stop file (on this host), within about a second;
# those elsewhere finish first (a run started meanwhile waits for them). No
# later run reads what they return, since each future's result belongs to it
# alone. A signal would be quicker, but could reach a worker while it sends a
# result, and leave its connection out of step. A future whose state cannot
# be read after Ctrl-C (its connection out of step) may still be at work, so
# it is told to stop too.
stop_workers <- function(futures, stop_file) {
  running <- !vapply(futures, function(f) is.null(f) || isTRUE(tryCatch(future::resolved(f), error = function(e) FALSE)),
                     TRUE)
  if (any(running)) writeLines("stop", stop_file)
}

# Workers that died, or whose connection broke, took their blocks' chains
# with them; the others' are kept (in the resume file, when there is one).
lost_workers <- function(lost, workers, shares, keep) {
  blocks <- vapply(lost, `[[`, 0L, "block")
  seen <- unique(Filter(Negate(is.null), workers[blocks]))
  who <- if (length(seen) == 0L) "a worker"
         else paste(vapply(seen, function(w) sprintf("the worker in process %d on %s", w$pid, w$host), ""),
                    collapse = " and ")
  worker_error(sprintf(paste("%s stopped before it returned its chains: %d of %d chains are lost; %s. Set the plan",
                            "again (or make the cluster again) to start new workers. The plan said: %s"),
                      who, sum(lengths(shares[blocks])), length(keep$done()), keep$advice(),
                      trimws(conditionMessage(lost[[1L]]$error))))
}

# The plan's workers could not take a block: one has died since the plan was
# set, or its connection broke.
unreachable_workers <- function(error, keep) {
  worker_error(sprintf(paste("a worker of the future plan could not take its chains: it may have died since the",
                            "plan was set; set the plan again (as in plan(multisession, workers = 2)), or make",
                            "the cluster again, to start new workers; %s. The plan said: %s"),
                      keep$advice(), trimws(conditionMessage(error))))
}

worker_error <- function(message) stop_pelorin(message, class = "pelorin_worker_error")

# Nodes of a cluster that no longer run (stopped, or their process died) are
# named before any work is sent.
check_cluster_nodes <- function(cluster) {
  for (k in seq_along(cluster)) {
    connection <- cluster[[k]]$con
    if (is.null(connection)) next
    open <- tryCatch(isOpen(connection), error = function(e) FALSE)
    if (!open)
      worker_error(sprintf(paste("node %d of the cluster does not run: the cluster was stopped, or the node's",
                                "process ended; make a new one, for example with parallel::makeCluster(%d)"),
                          k, length(cluster)))
  }
}

# How many of the plan's workers each host runs, by host name, where the
# plan says: the nodes of a parallel cluster. NULL for the other plans, whose
# workers either all run on this host (multisession, multicore, callr, a
# local batchtools backend) or each on a scheduler's node of its own.
plan_hosts <- function(cluster) {
  if (is.null(cluster)) {
    workers <- formals(future::plan("next"))$workers
    if (!inherits(workers, "cluster")) return(NULL)
    cluster <- workers
  }
  hosts <- vapply(cluster, function(node) if (is.null(node$host)) "localhost" else as.character(node$host), "")
  hosts[hosts %in% c("localhost", "127.0.0.1", "::1")] <- this_host()
  table <- table(hosts)
  stats::setNames(as.integer(table), names(table))
}

# What a chain costs in iterations of the outcome sampler.
chain_costs <- function(chains, control) {
  vapply(chains, function(chain) {
    control$n.burn.init + length(chain$cells) * (control$n.burn.cell + chain$n.sim * control$n.thin)
  }, 0)
}

# The chains each worker runs: the longest first, each to the worker that
# will be free soonest for its threads, as the threads of one machine take
# them.
share_chains <- function(chains, control, threads) {
  cost <- chain_costs(chains, control)
  load <- numeric(length(threads))
  shares <- vector("list", length(threads))
  for (k in order(cost, decreasing = TRUE)) {
    node <- which.min((load + cost[k]) / threads)
    load[node] <- load[node] + cost[k]
    shares[[node]] <- c(shares[[node]], k)
  }
  lapply(shares, function(share) sort(as.integer(share)))
}
