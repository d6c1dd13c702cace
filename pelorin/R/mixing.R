# Whether the chains mixed, cell by cell, and the Monte Carlo error of what is
# read from the draws: rank-normalized split R-hat and bulk effective sample
# size of every cell's draws across its chains, the Monte Carlo standard error
# of its mean and of its interval ends, and the error of each threshold that
# is interpolated between two cells.

# Below 1.01 and above 100: the limits the MCMC literature recommends for
# results one reports (Vehtari, Gelman, Simpson, Carpenter and Buerkner 2021).
rhat_limit <- 1.01
ess_limit <- 100

# A cell's draws as a matrix with one column per chain. Chains that hold one
# draw more than others (n.sim not a multiple of n.chain) lose their last one.
chain_columns <- function(values, chain) {
  pieces <- split(values, factor(chain, levels = sort(unique(chain))))
  length <- min(lengths(pieces))
  vapply(pieces, function(piece) piece[seq_len(length)], numeric(length))
}

# One row per cell, zetaY varying fastest: R-hat, bulk ESS, the MCSE of the
# mean and of both interval ends.
# NA throughout for an object that does not know its draws' chains.
cell_mixing <- function(object, level) {
  chain <- object$chains$chain
  tail <- (1 - level) / 2
  draws <- matrix(object$draws, dim(object$draws)[1L])
  cells <- lapply(seq_len(ncol(draws)), function(cell) {
    if (is.null(chain)) return(rep(NA_real_, 5L))
    columns <- chain_columns(draws[, cell], chain)
    c(mcse_mean(columns), ess_bulk(columns), rhat(columns), mcse_quantile(columns, tail),
      mcse_quantile(columns, 1 - tail))
  })
  table <- as.data.frame(do.call(rbind, cells))
  names(table) <- c("mcse", "ess", "rhat", "mcse.lower", "mcse.upper")
  table$mixed <- cells_mixed(table)
  table
}

# Whether each cell's chains agree and have enough effective draws: FALSE
# flags a cell whose chains disagree (as where the posterior has more than one
# mode and each chain holds to its own), NA where the draws' chains are unknown.
cells_mixed <- function(table) {
  mixed <- is.finite(table$rhat) & table$rhat <= rhat_limit & is.finite(table$ess) & table$ess >= ess_limit
  mixed[is.na(table$rhat) & is.na(table$ess)] <- NA
  mixed
}

# The cells that did not mix, by the limits above.
unmixed_cells <- function(table) {
  if (all(is.na(table$rhat))) return(table[0L, c("zetaY", "zetaZ", "rhat", "ess")])
  table[!cells_mixed(table), c("zetaY", "zetaZ", "rhat", "ess"), drop = FALSE]
}

# The Monte Carlo standard error of each column's threshold, by the delta
# method through the linear interpolation that finds it: a threshold between
# rows i and j where the surface is v_i > 0 >= v_j moves by
# d (-v_j dv_i + v_i dv_j) / (v_i - v_j)^2, with d the rows' distance, and
# the two cells' errors are taken as independent. NA where the threshold is
# not reached or sits on a cell.
threshold_mcse <- function(surface, errors, zetaY, thresholds) {
  vapply(seq_along(thresholds), function(column) {
    threshold <- thresholds[column]
    if (is.na(threshold)) return(NA_real_)
    values <- surface[, column]
    below <- max(which(zetaY <= threshold))
    above <- min(which(zetaY >= threshold))
    if (below == above) return(errors[below, column])
    vi <- values[below]
    vj <- values[above]
    d <- zetaY[above] - zetaY[below]
    sqrt((d * vj / (vi - vj)^2)^2 * errors[below, column]^2 + (d * vi / (vi - vj)^2)^2 * errors[above, column]^2)
  }, 0)
}

# Monte Carlo standard errors of every cell's estimate and interval bounds
# (list(estimate, lower, upper), vectors in the order of the grid table),
# from the draws and the chains they come from; NULL for an object without
# chains.
cell_mcse <- function(object, level) {
  table <- cells_table(object, level)
  if (all(is.na(table$mcse))) return(NULL)
  list(estimate = table$mcse, lower = table$mcse.lower, upper = table$mcse.upper)
}

# The thresholds' Monte Carlo errors for summary(), from the errors of the
# surfaces' cells. A threshold pooled from both sides of a symmetric column
# (see symmetric_thresholds) has half the error of the two crossings' sum.
threshold_errors <- function(object, level, thresholds) {
  surfaces <- thresholds$surfaces
  cell_errors <- surface_mcse(object, surfaces, level)
  if (is.null(cell_errors)) return(NULL)
  errors_of <- function(surface, errors) {
    raw <- column_thresholds(surface, object$zetaY, surfaces$reference.row)
    mcse <- threshold_mcse(surface, errors, object$zetaY, raw)
    pooled <- symmetric_thresholds(raw, surface, object, surfaces$reference.row)$pooled
    for (j in which(pooled)) {
      both <- crossings(surface[, j], object$zetaY, surfaces$reference.row)
      sides <- vapply(both, function(threshold) {
        threshold_mcse(surface[, j, drop = FALSE], errors[, j, drop = FALSE], object$zetaY, threshold)
      }, 0)
      mcse[j] <- sqrt(sum(sides^2)) / 2
    }
    mcse
  }
  data.frame(significance = errors_of(surfaces$significance, cell_errors$significance),
             zero = errors_of(surfaces$estimate, cell_errors$estimate))
}

# The thresholds as summary() prints them: each with its Monte Carlo
# standard error in brackets where there is one.
format_thresholds <- function(thresholds, errors, digits, interval_head = "interval contains 0") {
  show <- function(values, mcse) {
    text <- format(values, digits = digits)
    if (!is.null(mcse)) {
      with_error <- is.finite(values) & is.finite(mcse)
      text[with_error] <- sprintf("%s (%s)", text[with_error], format(signif(mcse[with_error], 2L)))
    }
    text[is.na(values)] <- "not reached"
    text
  }
  table <- data.frame(format(thresholds$zetaZ, digits = digits),
                      show(thresholds$significance, errors$significance), show(thresholds$zero, errors$zero))
  names(table) <- c("zetaZ", interval_head, "estimate = 0")
  table
}

# The thresholds read from cells that did not mix: a threshold is found by
# walking its column from the reference row until the surface changes sign,
# so every cell of that walk, up to the first one past the threshold, decides
# it. Returns a table (surface, zetaZ, threshold) of the ones concerned.
unmixed_thresholds <- function(object, table, thresholds) {
  surfaces <- thresholds$surfaces
  concerned <- NULL
  if (is.null(table$mixed) || all(table$mixed %in% c(TRUE, NA))) return(concerned)
  mixed <- matrix(table$mixed, length(object$zetaY))
  for (name in c("significance", "zero")) {
    surface <- if (name == "zero") surfaces$estimate else surfaces$significance
    for (j in seq_along(object$zetaZ)) {
      threshold <- thresholds$columns[[name]][j]
      if (!is.finite(threshold)) next
      both <- crossings(surface[, j], object$zetaY, surfaces$reference.row)
      walked <- walked_rows(both[is.finite(both)], object$zetaY, surfaces$reference.row)
      if (any(!mixed[walked, j] %in% TRUE))
        concerned <- rbind(concerned, data.frame(surface = name, zetaZ = object$zetaZ[j], threshold = threshold))
    }
  }
  concerned
}

# The rows from the reference row out to the first row at or past each crossing.
walked_rows <- function(crossings, zetaY, reference_row) {
  rows <- reference_row
  for (crossing in crossings) {
    beyond <- if (crossing >= zetaY[reference_row]) which(zetaY >= crossing)[1L] else utils::tail(which(zetaY <= crossing), 1L)
    rows <- c(rows, seq(reference_row, beyond))
  }
  unique(rows)
}
