# Runs across the nodes of a cluster of the parallel package: the grid's rows
# are cut into contiguous blocks, one per node, each sampled with the node's
# own threads from its own L'Ecuyer-CMRG stream, and the blocks are joined
# into the arrays a single run returns.

run_on_cluster <- function(cluster, arguments, n.thread) {
  rows <- parallel::splitIndices(length(arguments$zetaY), min(length(cluster), length(arguments$zetaY)))
  threads <- if (is.null(n.thread)) node_thread_shares(cluster)[seq_along(rows)] else rep(n.thread, length(rows))
  streams <- lecuyer_streams(length(rows))
  blocks <- lapply(seq_along(rows), function(b) {
    block <- arguments
    block$zetaY <- arguments$zetaY[rows[[b]]]
    block$iterationControl$n.thread <- as.integer(threads[b])
    list(arguments = block, seed = streams[[b]])
  })
  results <- parallel::clusterApply(cluster, blocks, on_node, "run_block", package_library())
  n.sim <- arguments$iterationControl$n.sim
  se <- matrix(0, length(arguments$zetaY), length(arguments$zetaZ))
  for (b in seq_along(rows)) se[rows[[b]], ] <- results[[b]]$sens.se
  # The draws, and for a binary outcome the risks of each arm.
  joined <- lapply(setdiff(names(results[[1L]]), "sens.se"), function(name) {
    draws <- array(0, c(n.sim, length(arguments$zetaY), length(arguments$zetaZ)))
    for (b in seq_along(rows)) draws[, rows[[b]], ] <- results[[b]][[name]]
    draws
  })
  names(joined) <- setdiff(names(results[[1L]]), "sens.se")
  c(joined, list(sens.se = se))
}

# Runs on a node: one block from its own stream. The node's own random state
# is put back afterwards.
run_block <- function(block) {
  saved <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (is.null(saved)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", saved, envir = globalenv()))
  assign(".Random.seed", block$seed, envir = globalenv())
  run_routine(block$arguments)
}

# Successive streams from one seed drawn from the session's own generator, so
# that set.seed() makes a cluster run reproducible for a given number of
# nodes. The session's generator kind and state are left as they were after
# that one draw.
lecuyer_streams <- function(count) {
  seed <- sample.int(.Machine$integer.max, 1L)
  saved <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", saved, envir = globalenv()))
  kinds <- RNGkind()
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  stream <- get(".Random.seed", envir = globalenv())
  RNGkind(kinds[1L], kinds[2L])
  streams <- vector("list", count)
  for (i in seq_len(count)) {
    streams[[i]] <- stream
    stream <- parallel::nextRNGStream(stream)
  }
  streams
}

# Nodes on the same host share its threads.
node_thread_shares <- function(cluster) {
  nodes <- parallel::clusterCall(cluster, on_node, NULL, "node_description", package_library())
  hosts <- vapply(nodes, `[[`, "", "host")
  cores <- vapply(nodes, `[[`, 0L, "threads")
  pmax(1L, cores %/% as.vector(table(hosts)[hosts]))
}

node_description <- function(unused) list(host = Sys.info()[["nodename"]], threads = default_thread_count())

# What the nodes are sent: a function of the base environment, so that
# unserializing it needs nothing, which loads this package from the library
# this session loaded it from (when the node's own libraries lack it) and
# calls one of its functions.
on_node <- function(argument, name, library) {
  loadNamespace("pelorin", lib.loc = c(.libPaths(), library))
  utils::getFromNamespace(name, "pelorin")(argument)
}
environment(on_node) <- baseenv()

package_library <- function() dirname(system.file(package = "pelorin"))
