# Runs across the nodes of a cluster of the parallel package. The chains are
# shared out among the nodes, each node samples its share with its own
# threads, and since every chain has its own stream the draws are those of a
# local run.
#
# A run takes only results that belong to it: every job sent to a node
# carries a tag, and whatever a node sends back under another tag (the late
# result of a run that was interrupted) is read and thrown away. An
# interrupted run stops the jobs of nodes on this host with an interrupt of
# their own, and abandons those of other hosts, whose results are then
# discarded by the next run.

run_chains_on_cluster <- function(cluster, call, chains, node.threads = NULL, progress = FALSE) {
  nodes <- describe_nodes(cluster)
  threads <- if (is.null(node.threads)) node_thread_shares(nodes) else rep(node.threads, length(cluster))
  shares <- share_chains(chains, call$control, threads)
  busy <- which(lengths(shares) > 0L)
  tags <- lapply(busy, function(b) new_tag())
  pending <- busy
  on.exit(if (length(pending) > 0L) abandon_nodes(cluster, nodes, pending))
  for (i in seq_along(busy)) {
    b <- busy[i]
    block <- c(call, list(chains = chains[shares[[b]]]))
    block$control$n.thread <- as.integer(threads[b])
    send_tagged(cluster, b, "run_chain_block", block, tags[[i]])
  }
  results <- vector("list", length(chains))
  started <- proc.time()[["elapsed"]]
  while (length(pending) > 0L) {
    b <- receive_next_block(cluster, pending, busy, tags)
    results[shares[[b$node]]] <- b$value
    pending <- setdiff(pending, b$node)
    # The nodes' own progress lines go to their consoles, not this one: a
    # line per node that finishes says how far the run is.
    if (progress)
      message(sprintf("node %d finished its %d chains; %d of %d nodes done after %s", b$node,
                      length(shares[[b$node]]), length(busy) - length(pending), length(busy),
                      format_duration(proc.time()[["elapsed"]] - started)))
  }
  results
}

# The result of whichever pending node finishes first, as list(node, value);
# results under another tag than the node's own are stale and dropped.
receive_next_block <- function(cluster, pending, busy, tags) {
  receive <- utils::getFromNamespace("recvOneResult", "parallel")
  repeat {
    result <- receive(cluster[pending])
    node <- pending[result$node]
    if (identical(result$tag, tags[[match(node, busy)]])) break
  }
  if (inherits(result$value, "try-error"))
    stop(sprintf("node %d of the cluster failed: %s", node, trimws(as.character(result$value))), call. = FALSE)
  list(node = node, value = result$value)
}

# The chains each node runs: the longest first, each to the node that will be
# free soonest for its threads, as the threads of one machine take them.
share_chains <- function(chains, control, threads) {
  cost <- vapply(chains, function(chain) {
    control$n.burn.init + length(chain$cells) * (control$n.burn.cell + chain$n.sim * control$n.thin)
  }, 0)
  load <- numeric(length(threads))
  shares <- vector("list", length(threads))
  for (k in order(cost, decreasing = TRUE)) {
    node <- which.min((load + cost[k]) / threads)
    load[node] <- load[node] + cost[k]
    shares[[node]] <- c(shares[[node]], k)
  }
  lapply(shares, function(share) sort(as.integer(share)))
}

# Each node's host, process id and thread count. Asked with a tag of its own,
# this also reads away what earlier, interrupted runs left on the nodes'
# connections.
describe_nodes <- function(cluster) {
  tags <- lapply(seq_along(cluster), function(b) new_tag())
  for (b in seq_along(cluster)) send_tagged(cluster, b, "node_description", NULL, tags[[b]])
  lapply(seq_along(cluster), function(b) receive_tagged(cluster, b, tags[[b]]))
}

node_description <- function(unused) {
  list(host = Sys.info()[["nodename"]], pid = Sys.getpid(), threads = default_thread_count())
}

# Nodes on the same host share its threads.
node_thread_shares <- function(nodes) {
  hosts <- vapply(nodes, `[[`, "", "host")
  cores <- vapply(nodes, `[[`, 0L, "threads")
  as.integer(pmax(1L, cores %/% as.vector(table(hosts)[hosts])))
}

new_tag <- function() basename(tempfile("pelorin-run-"))

send_tagged <- function(cluster, node, name, argument, tag) {
  send <- utils::getFromNamespace("sendCall", "parallel")
  send(cluster[[node]], on_node, list(argument, name, package_library()), tag = tag)
}

# The node's result for tag; results under other tags are stale and dropped.
receive_tagged <- function(cluster, node, tag) {
  receive <- utils::getFromNamespace("recvOneResult", "parallel")
  repeat {
    result <- receive(cluster[node])
    if (identical(result$tag, tag)) break
  }
  if (inherits(result$value, "try-error"))
    stop(sprintf("node %d of the cluster failed: %s", node, trimws(as.character(result$value))), call. = FALSE)
  result$value
}

# After an interrupt: the nodes on this host that are still at work are
# interrupted, which ends their job without a result; the others are left to
# finish, and their results will be discarded.
abandon_nodes <- function(cluster, nodes, pending) {
  here <- Sys.info()[["nodename"]]
  local <- pending[vapply(nodes[pending], function(node) identical(node$host, here), TRUE)]
  for (b in local) {
    connection <- cluster[[b]]$con
    # A node whose result is already arriving is not interrupted mid-send.
    answered <- inherits(connection, "connection") && isTRUE(socketSelect(list(connection), timeout = 0))
    if (!answered) tools::pskill(nodes[[b]]$pid, tools::SIGINT)
  }
  remote <- setdiff(pending, local)
  if (length(remote) > 0L)
    warning(sprintf("the interrupted analysis leaves %d cluster node%s finishing its chains; the next run on the cluster discards their results",
                    length(remote), if (length(remote) == 1L) "" else "s"), call. = FALSE)
}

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
