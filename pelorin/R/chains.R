# The chains that sample the cells. Their layout depends only on the cells and
# the analysis settings: the cells are put on one path through neighbouring
# cells, the path is cut into stretches, and each stretch is walked by
# n.chain chains, in turn forwards and backwards, so that the chains of a cell
# arrive from opposite sides. Every chain has its own L'Ecuyer-CMRG stream,
# derived from the session's seed as parallel::nextRNGStream derives them.
# Threads and cluster nodes only decide which chain runs where, so a seeded
# analysis gives the same draws on any number of threads or nodes.

# The path is cut into stretches of k, k - 1, ..., 1 cells in turn, each
# walked by n.chain chains. Chains of unequal length keep every thread busy
# to the end: the pool starts the longest first, and the short ones fill the
# gaps the long ones leave, on any thread count up to half the cells. k is
# the largest, up to 5, that leaves about 12 stretches or more, so that a
# small grid still has work for many threads; stretches of 3 cells on
# average keep the first burn-in each chain pays (500 iterations against
# 2100 a cell at the defaults) under a tenth of the work.
longest_stretch <- 5L

stretch_pieces <- function(count) {
  longest <- max(1L, min(longest_stretch, count %/% 6L - 1L))
  lengths <- rep(longest:1L, length.out = count)
  ends <- unique(pmin(cumsum(lengths), count))
  starts <- c(1L, utils::head(ends, -1L) + 1L)
  Map(seq.int, starts, ends)
}

# The grid's cells in serpentine order (zetaY rows, each walking zetaZ in the
# direction opposite to the previous row), as indices into the cell table in
# which zetaY varies fastest.
cell_path <- function(zetaY, zetaZ) {
  rows <- length(zetaY)
  columns <- length(zetaZ)
  unlist(lapply(seq_len(rows), function(i) {
    j <- if (i %% 2L == 1L) seq_len(columns) else rev(seq_len(columns))
    i + (j - 1L) * rows
  }))
}

# The chains: list(cells, n.sim, stretch, replicate), where cells index the
# cell table. The draws per cell, n.sim, are shared out among the n.chain
# chains of a stretch. Cells off the grid (singles, such as the benchmarks')
# are stretches of their own after the grid's, so that they change neither
# the grid's stretches nor its streams.
chain_layout <- function(path, n.chain, n.sim, singles = integer()) {
  pieces <- if (length(path) > 0L) stretch_pieces(length(path)) else list()
  stretches <- c(lapply(pieces, function(piece) path[piece]), as.list(singles))
  draws <- n.sim %/% n.chain + (seq_len(n.chain) <= n.sim %% n.chain)
  chains <- list()
  for (s in seq_along(stretches)) {
    stretch <- stretches[[s]]
    for (k in seq_len(n.chain)) {
      cells <- if (k %% 2L == 1L) stretch else rev(stretch)
      chains[[length(chains) + 1L]] <- list(cells = as.integer(cells), n.sim = as.integer(draws[k]),
                                            stretch = s, replicate = k)
    }
  }
  chains
}

# Successive streams from one seed drawn from the session's own generator, so
# that set.seed() makes every stream reproducible. The session's generator
# kind and state are left as they were after that one draw.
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


# Samples every cell of the table cells (zetaY on the engine's scale, zetaZ)
# with the chains, on this session's threads or as futures (see workers.R),
# with a progressr progress bar counting cells when progress is TRUE, and
# keeping finished chains in resume, a file, when one is named. Returns the
# draws of the estimand and of both arms' mean predictions, n.sim x cells,
# with the chain (its replicate number, 1 to n.chain) each row of draws
# belongs to.
run_chains <- function(arguments, cells, path, sampling, outcome = "continuous", verbose = FALSE,
                       progress = FALSE, cluster = NULL, singles = integer(), resume = NULL) {
  if (isTRUE(progress) && !isTRUE(progressr::handlers(global = NA)))
    return(progressr::with_progress(enable = TRUE, run_chains(arguments, cells, path, sampling, outcome, verbose,
                                                              NA, cluster, singles, resume)))
  chains <- chain_layout(path, sampling$n.chain, sampling$n.sim, singles)
  if (chains_run_here(cluster))
    check_analysis_memory(length(arguments$y), ncol(arguments$x), min(local_threads(sampling), length(chains)),
                          arguments$treatmentModel, nrow(arguments$x_test), !is.null(arguments$caseWeights))
  streams <- lecuyer_streams(length(chains))
  for (k in seq_along(chains)) chains[[k]]$seed <- streams[[k]]
  # The population's estimand weighs each draw's units with a bootstrap drawn
  # from the chain's next substream, which nothing else draws from.
  if (isTRUE(arguments$bootstrap))
    for (k in seq_along(chains)) chains[[k]]$bootstrap <- parallel::nextRNGSubStream(streams[[k]])
  chains <- add_starts(chains, arguments, cells$zetaY)
  call <- list(arguments = arguments, cellZetaY = as.double(cells$zetaY), cellZetaZ = as.double(cells$zetaZ),
               control = chain_control(sampling, 1L, verbose, FALSE, outcome), chainsPerCell = sampling$n.chain)
  call$control$weights <- arguments$coveredWeights
  call$control <- c(call$control, outcome_model_control(arguments$outcomeModel))
  call$control$caseWeights <- arguments$caseWeights
  keep <- new_checkpoint(resume, call, chains)
  finished <- FALSE
  # After Ctrl-C, say where the finished chains are; an error has said so.
  on.exit(if (!finished && !keep$advised() && keep$finished() > 0L)
    message(paste0(toupper_first(keep$advice()), ".")))
  steps <- if (!isFALSE(progress)) progressr::progressor(steps = nrow(cells))
  if (!is.null(steps) && keep$finished() > 0L) steps(amount = keep$finished() / length(chains) * nrow(cells))
  run_chain_blocks(call, chains, sampling$n.thread, cluster, steps, keep)
  finished <- TRUE
  join_chains(chains, keep$results(), nrow(cells), sampling$n.chain, sampling$n.sim)
}

toupper_first <- function(text) paste0(toupper(substr(text, 1L, 1L)), substring(text, 2L))

# The routine on one block of chains; its result has one element per chain.
# A block without a thread count takes its worker's share of the cores.
run_chain_block <- function(block) {
  a <- block$arguments
  control <- block$control
  if (is.null(control$n.thread)) control$n.thread <- worker_thread_count(block$shares)
  if (!is.null(block$progress) || !is.null(block$stop))
    control$onProgress <- cells_progress(block$progress, block$chains, block$chainsPerCell, isTRUE(block$whole),
                                          block$stop)
  chains <- lapply(block$chains, function(chain) chain[intersect(c("cells", "n.sim", "seed", "bootstrap", "start"), names(chain))])
  without_native_newlines(
    .Call(pelorin_fitSensitivityChains, a$y, a$z, a$x, a$x_test, block$cellZetaY, block$cellZetaZ,
          a$confounderProbability, a$estimand, a$treatmentModel, control, chains))$chains
}

# Per cell, replicate 1's draws first, then replicate 2's, and so on: every
# cell is walked by exactly one chain of each replicate.
join_chains <- function(chains, results, numCells, n.chain, n.sim) {
  draws <- lapply(c("estimate", "mu1", "mu0"), function(name) matrix(NA_real_, n.sim, numCells))
  names(draws) <- c("estimate", "mu1", "mu0")
  chain <- rep(seq_len(n.chain), n.sim %/% n.chain + (seq_len(n.chain) <= n.sim %% n.chain))
  for (k in seq_along(chains)) {
    rows <- which(chain == chains[[k]]$replicate)
    for (name in names(draws)) draws[[name]][rows, chains[[k]]$cells] <- results[[k]][[name]]
  }
  c(draws, list(chain = chain))
}

# Where the chains of a stretch start. A posterior can have more than one
# mode (at strong confounders, the units U sits on can settle on either side
# of the fit), and chains that all start near one of them would agree and
# hide the others. So replicate 1 draws U from its prior, as a single chain
# always has, and every even replicate starts from the far side: U = 1 on the
# units whose least-squares residual has the sign opposite to the first
# cell's zetaY (the units the likelihood least wants it on). Further odd
# replicates draw from the prior with their own streams.
add_starts <- function(chains, arguments, zetaY) {
  residuals <- start_residuals(arguments)
  for (k in seq_along(chains)) {
    if (chains[[k]]$replicate %% 2L != 0L || length(chains[[k]]$cells) == 0L) next
    direction <- sign(zetaY[chains[[k]]$cells[1L]])
    if (direction == 0) direction <- 1
    chains[[k]]$start <- as.double(direction * residuals < 0)
  }
  chains
}

# The residuals of the outcome's (weighted) least-squares fit on the
# covariates and the treatment.
start_residuals <- function(arguments) {
  n <- length(arguments$y)
  x <- cbind(1, matrix(arguments$x, n), arguments$z)
  if (is.null(arguments$caseWeights)) return(stats::lm.fit(x, arguments$y)$residuals)
  stats::lm.wfit(x, arguments$y, arguments$caseWeights)$residuals
}
