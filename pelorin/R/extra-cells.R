# Cells sampled beside the grid, at exact coordinates such as the benchmarks'.
# Each is sampled as a one-cell analysis on one thread from the session's
# random state at the start of the call, so that it equals pelorin() at those
# coordinates with n.thread = 1 after the same set.seed(). The session's
# generator is left where the grid's run left it.

# zetaY on the engine's scale; returns the draws, n.sim x cells.
sample_extra_cells <- function(arguments, zetaY, zetaZ, start) {
  n.sim <- arguments$iterationControl$n.sim
  if (length(zetaY) == 0L) return(matrix(double(), n.sim, 0L))
  after <- current_random_state()
  on.exit(assign(".Random.seed", after, envir = globalenv()))
  cell <- arguments
  cell$iterationControl$n.thread <- 1L
  draws <- vapply(seq_along(zetaY), function(i) {
    assign(".Random.seed", start, envir = globalenv())
    cell$zetaY <- zetaY[i]
    cell$zetaZ <- zetaZ[i]
    as.vector(run_routine(cell)$sens.coef)
  }, double(n.sim))
  matrix(draws, n.sim)
}

# The session's generator state, seeding it first as R would on its first draw.
current_random_state <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1L)
  get(".Random.seed", envir = globalenv(), inherits = FALSE)
}
