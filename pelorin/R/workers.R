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
  workers <- if (is.null(cluster)) plan_workers() else cluster_workers(cluster)
  run_as_futures(call, chains, threads, progress, keep, workers)
}

chains_run_here <- function(cluster) is.null(cluster) && inherits(future::plan("next"), "sequential")

# The workers that take the futures: how many and on which hosts. owner
# names them for the next run (see out_of_step); connected says whether each
# talks to this session over a connection of its own; plan, when not NULL, is
# the plan the futures are made under for the length of the run.
plan_workers <- function() {
  restart_if_out_of_step()
  check_in_step(future::plan("list"))
  list(count = future::nbrOfWorkers(), hosts = plan_hosts(NULL), owner = future::plan("list"),
       connected = !inherits(future::plan("next"), "uniprocess"), plan = NULL)
}

# The nodes of a parallel cluster, whatever the plan: the futures are made
# under a cluster plan on its nodes, and the user's plan is set back after
# the run. Setting it back starts its workers again, if it had any (the
# future framework stops a plan's workers when another plan is set); the
# cluster is left as it is.
cluster_workers <- function(cluster) {
  check_cluster_nodes(cluster)
  check_in_step(cluster)
  list(count = length(cluster), hosts = plan_hosts(cluster), owner = cluster, connected = TRUE,
       plan = future::tweak(future::cluster, workers = cluster))
}

new_future <- function(expr, globals) {
  future::future(expr, substitute = FALSE, seed = FALSE, globals = globals, packages = character())
}

# Workers the next run must not trust: those of the plan after a run on them
# stopped early (Ctrl-C in a terminal reaches the workers on this machine
# too, and can stop one in the middle of a message), and any whose
# connection Ctrl-C may have cut in the middle of a message here (R takes
# Ctrl-C while it waits on a socket, even with interrupts suspended). The
# next run on the plan sets it again, which starts new workers, as plan()
# does; a cluster the user made cannot be restarted from here, so it must be
# made again.
out_of_step <- new.env(parent = emptyenv())
out_of_step$plan <- NULL
out_of_step$clusters <- list()

# owner is a cluster or a plan's list of strategies; nodes, the plan's
# workers where old_future_nodes() names them.
note_out_of_step <- function(owner, nodes = NULL) {
  if (users_cluster(owner)) out_of_step$clusters <- c(out_of_step$clusters, list(users_nodes(owner)))
  else out_of_step$plan <- list(strategies = owner, nodes = nodes)
}

# Setting another plan stops the old workers; setting the plan again then
# starts new ones. (Setting the same plan twice keeps its workers in the
# current future framework.)
restart_if_out_of_step <- function() {
  noted <- out_of_step$plan
  out_of_step$plan <- NULL
  if (is.null(noted) || !identical(noted$strategies, future::plan("list"))) return(invisible())
  for (node in noted$nodes) if (inherits(node$con, "connection")) try(close(node$con), silent = TRUE)
  future::plan(future::sequential)
  future::plan(noted$strategies)
}

# Releases of future before 1.40 stop a plan's workers one after the other
# and give up at the first that died (Ctrl-C in a terminal can end an idle
# worker), leaving the others' connections for the garbage collector to close
# with a warning each. Their futures name their workers, whose connections
# restart_if_out_of_step() closes first; the current releases need nothing
# of the kind, and their futures are not looked into.
old_future_nodes <- function(future) {
  if (utils::packageVersion("future") < "1.40.0" && inherits(future, "ClusterFuture")) future$workers
}

# Whether the workers (a cluster, or a plan's list of strategies) are the
# nodes of a cluster the user made, and which.
users_cluster <- function(owner) inherits(users_nodes(owner), "cluster")
users_nodes <- function(owner) if (inherits(owner, "cluster")) owner else formals(owner[[1L]])$workers

# A cluster the user made, noted as out of step, is refused until it is
# made again.
check_in_step <- function(owner) {
  if (!users_cluster(owner) || !any(vapply(out_of_step$clusters, identical, TRUE, users_nodes(owner)))) return()
  worker_error(paste("an earlier analysis was stopped while chains were passing to or from a node of this",
                     "cluster, which leaves that node's connection out of step; stop the cluster and make it",
                     "again, for example with parallel::makeCluster()"))
}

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
run_as_futures <- function(call, chains, threads, progress, keep, workers) {
  todo <- keep$todo()
  count <- workers$count
  if (!is.finite(count)) count <- length(unique(vapply(chains[todo], `[[`, 0L, "stretch")))
  count <- max(1L, min(count, length(todo)))
  blocks <- min(length(todo), if (keep$saves) 4L * count else count)
  shares <- lapply(share_chains(chains[todo], call$control, rep(1, blocks)), function(share) todo[share])
  shares <- shares[lengths(shares) > 0L]
  hosts <- if (is.null(workers$hosts)) stats::setNames(min(count, length(shares)), this_host()) else workers$hosts
  library <- dirname(system.file(package = "pelorin"))
  futures <- vector("list", length(shares))
  workers_seen <- vector("list", length(shares))
  stop_file <- tempfile("pelorin-stop-")
  # Ctrl-C is taken only between exchanges with the workers, never while a
  # block is sent or a result read, where it could leave a connection in the
  # middle of a message: one that comes meanwhile waits for the next look.
  # One that R takes inside an exchange all the same (while it waits on the
  # socket) leaves the workers to be restarted by the next run. A plan that
  # runs each future as it is made (a local batchtools backend) has no
  # connection, and is left to take it anywhere.
  exchanging <- FALSE
  exchange <- function(expr) {
    if (workers$connected) allowInterrupts(Sys.sleep(0))
    exchanging <<- TRUE
    value <- expr
    exchanging <<- FALSE
    value
  }
  done <- FALSE
  nodes <- NULL
  if (!is.null(workers$plan)) {
    users_plan <- future::plan(workers$plan)
    on.exit(future::plan(users_plan), add = TRUE)
  }
  # The user's plan is set back only once the stopped blocks have answered,
  # which leaves the cluster's nodes free for the next run (the current future
  # framework takes the blocks of a plan set aside for interrupted, and its
  # nodes for lost); a cluster with blocks still at work is out of step.
  on.exit({
    stop_workers(futures, stop_file, always = exchanging)
    unsettled <- !is.null(workers$plan) && !settle(futures)
    if (!done && workers$connected && (exchanging || unsettled || !users_cluster(workers$owner)))
      note_out_of_step(workers$owner, nodes)
  }, add = TRUE, after = FALSE)
  # Each block's answer carries a token of its own, so that no answer is
  # ever taken for another block's, whatever a connection delivers.
  tokens <- paste(stop_file, seq_along(shares))
  launch <- function(b) {
    block <- new_block(call, chains, shares[[b]], threads, progress, shares = hosts, stop = stop_file)
    block$token <- tokens[b]
    # One global, sent in one exchange with the worker.
    job <- list(run = on_worker, block = block, library = library)
    exchange(tryCatch(new_future(quote(job$run(job$block, job$library)), globals = list(job = job)),
                      FutureError = identity))
  }
  # Each block says first which process runs it; the note is taken, not shown.
  noting_worker <- function(b, expr) {
    withCallingHandlers(expr, pelorin_worker = function(note) {
      workers_seen[[b]] <<- note$worker
      restart <- findRestart("muffleMessage", note)
      if (!is.null(restart)) invokeRestart(restart)
    })
  }
  # What a running block has sent: NULL while it is at work, else its value
  # or the error that ended it. Only a message already there is read.
  look_at <- function(b) {
    exchange(tryCatch(noting_worker(b, if (future::resolved(futures[[b]], timeout = 0))
                                         list(value = future::value(futures[[b]]))),
                      FutureError = function(e) list(error = e)))
  }
  # A block whose worker died is noted, and the others are waited for, so
  # that every chain that finishes is kept.
  wait <- if (workers$connected) function() allowInterrupts(Sys.sleep(0.1)) else function() Sys.sleep(0.1)
  waiting <- seq_along(shares)
  running <- integer()
  lost <- list()
  guard <- if (workers$connected) suspendInterrupts else identity
  guard(while (length(waiting) + length(running) > 0L) {
    while (length(waiting) > 0L && length(running) < count) {
      b <- waiting[1L]
      launched <- launch(b)
      if (inherits(launched, "FutureError")) {
        # The first blocks find no worker: the plan's are gone. Later ones,
        # a worker that died; the blocks not yet sent are lost with it.
        if (length(running) == 0L && length(lost) == 0L && keep$finished() == 0L)
          unreachable_workers(launched, keep, workers$owner)
        lost <- c(lost, lapply(waiting, function(w) list(block = w, error = launched)))
        waiting <- integer()
        break
      }
      futures[[b]] <- launched
      if (is.null(nodes)) nodes <- old_future_nodes(launched)
      running <- c(running, b)
      waiting <- waiting[-1L]
    }
    for (b in running) {
      finished <- look_at(b)
      if (is.null(finished)) next
      running <- setdiff(running, b)
      if (is.null(finished$error)) finished$error <- answer_error(finished$value, tokens[b])
      if (inherits(finished$error, "pelorin_out_of_step")) note_out_of_step(workers$owner, nodes)
      if (is.null(finished$error)) keep$add(shares[[b]], finished$value$chains)
      else lost[[length(lost) + 1L]] <- list(block = b, error = finished$error)
    }
    if (length(running) > 0L) wait()
  })
  futures <- list()
  done <- length(lost) == 0L
  if (length(lost) > 0L) lost_workers(lost, workers_seen, shares, keep, workers$owner)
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
    list(token = block$token, chains = utils::getFromNamespace("run_chain_block", "pelorin")(block))
  }, interrupt = function(condition) list(token = block$token, interrupted = TRUE))
}
environment(on_worker) <- baseenv()

# What is wrong with a block's answer, if anything: NULL when it holds the
# block's chains.
answer_error <- function(answer, token) {
  if (!is.list(answer) || !identical(answer$token, token))
    return(structure(class = c("pelorin_out_of_step", "error", "condition"),
                     list(message = "the worker's answer was not the one for its block: its connection is out of step",
                          call = NULL)))
  if (isTRUE(answer$interrupted)) return(simpleError("the worker was interrupted"))
  NULL
}

# After Ctrl-C or a failure: the blocks still at work stop, as on Ctrl-C,
# where they can see the stop file (on this host), within about two seconds;
# those elsewhere finish first (a run on the plan started meanwhile waits for
# them; a cluster given as cluster = is left out of step, see settle). No
# later run reads what they return, since each future's result belongs to it
# alone. A signal would be quicker, but could reach a worker while it sends a
# result, and leave its connection out of step. Only messages already there
# are read; always says that a block may be at work that no future names
# (its sending was cut short).
stop_workers <- function(futures, stop_file, always = FALSE) {
  at_work <- function(f) !is.null(f) && !isTRUE(tryCatch(future::resolved(f, timeout = 0), error = function(e) FALSE))
  if (always || any(vapply(futures, at_work, TRUE))) writeLines("stop", stop_file)
}

# Waits for the blocks still at work to answer, and takes their answers,
# unread; TRUE once none is at work. A stopped block on this host answers
# within about two seconds: it looks at the stop file with each progress
# report, one a second.
settle <- function(futures, seconds = 3) {
  at_work <- Filter(Negate(is.null), futures)
  deadline <- Sys.time() + seconds
  repeat {
    answered <- vapply(at_work, function(f) isTRUE(tryCatch(future::resolved(f, timeout = 0), error = function(e) TRUE)), TRUE)
    for (f in at_work[answered]) try(suppressMessages(future::value(f)), silent = TRUE)
    at_work <- at_work[!answered]
    if (length(at_work) == 0L) return(TRUE)
    if (Sys.time() > deadline) return(FALSE)
    Sys.sleep(0.05)
  }
}

# Workers that died, or whose connection broke, took their blocks' chains
# with them; the others' are kept (in the resume file, when there is one).
lost_workers <- function(lost, workers, shares, keep, owner) {
  blocks <- vapply(lost, `[[`, 0L, "block")
  seen <- unique(Filter(Negate(is.null), workers[blocks]))
  who <- if (length(seen) == 0L) "a worker"
         else paste(vapply(seen, function(w) sprintf("the worker in process %d on %s", w$pid, w$host), ""),
                    collapse = " and ")
  worker_error(sprintf("%s stopped before it returned its chains: %d of %d chains are lost; %s. %s. The plan said: %s",
                      who, sum(lengths(shares[blocks])), length(keep$done()), keep$advice(),
                      toupper_first(new_workers(owner)), trimws(conditionMessage(lost[[1L]]$error))))
}

# The plan's workers could not take a block: one has died since the plan was
# set, or its connection broke.
unreachable_workers <- function(error, keep, owner) {
  worker_error(sprintf(paste("a worker could not take its chains: it may have died since the plan or the cluster",
                            "was made; %s; %s. The plan said: %s"),
                      keep$advice(), new_workers(owner), trimws(conditionMessage(error))))
}

# Where the next run's workers come from: the plan's are started again by
# the next run (see out_of_step); a cluster the user made must be made again.
new_workers <- function(owner) {
  if (users_cluster(owner))
    return("make the cluster again, for example with parallel::makeCluster(), to start new workers")
  "the next call starts new workers for the plan"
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
