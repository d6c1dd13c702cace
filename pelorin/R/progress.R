# Durations written as people read them (8.5s, 1m 05s, 2h 03m), each rounded
# to what it shows first, as wendle_duration.h writes them for the native
# progress lines of both packages.

format_duration <- function(seconds) {
  seconds <- ifelse(is.finite(seconds) & seconds > 0, seconds, 0)
  whole <- floor(seconds + 0.5)
  minutes <- floor(seconds / 60 + 0.5)
  ifelse(seconds < 59.95, sprintf("%.1fs", seconds),
         ifelse(whole < 3600, sprintf("%dm %02ds", whole %/% 60, whole %% 60),
                sprintf("%dh %02dm", minutes %/% 60, minutes %% 60)))
}

# The routine's progress hook for a block of chains: it hears the cells its
# chains have finished (a cell is finished when all the block's chains that
# walk it have sampled it) and hands them to the progressr progressor, on
# whichever machine the block runs, each weighed by the share of the cell's
# chainsPerCell chains that the block holds, on average over its cells, so
# that the blocks' steps add up to the grid's cells; futures relay them to the
# user's handler. A block that is the whole analysis also says the time so
# far and left. The hook answers TRUE, which stops the block as Ctrl-C would,
# once the stop file exists.
cells_progress <- function(steps, chains, chainsPerCell, whole, stop_file = NULL) {
  cells <- unlist(lapply(chains, `[[`, "cells"))
  weight <- length(cells) / chainsPerCell / max(1L, length(unique(cells)))
  reported <- 0
  stopping <- FALSE
  function(done, total, elapsed, finished) {
    if (!is.null(steps)) {
      amount <- (done - reported) * weight
      reported <<- done
      message <- if (whole && done > 0)
        sprintf("elapsed %s, left %s", format_duration(elapsed), format_duration(elapsed * (total - done) / done))
      if (amount > 0 || finished) steps(amount = amount, message = message)
    }
    if (stopping || is.null(stop_file) || !file.exists(stop_file)) return(FALSE)
    stopping <<- TRUE
  }
}
