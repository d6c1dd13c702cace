# Whether the chains mixed, cell by cell, and the Monte Carlo error of what is
# read from the draws: rank-normalized split R-hat and bulk effective sample
# size of every cell's draws across its chains, the Monte Carlo standard error
# of its mean and of its interval ends, and the error of each threshold that
# is interpolated between two cells.

# A cell is marked as not mixed when its bulk ESS is below 100, too few
# effective draws for its interval ends, or when its R-hat is above 1.01 (the
# limit Vehtari, Gelman, Simpson, Carpenter and Buerkner 2021 recommend) and
# above what chains of one distribution reach by chance at the cell's ESS.
# With m split chains of n_eff effective draws each, R-hat^2 - 1 is about
# (chi^2 with m - 1 df) / (m - 1) / n_eff, so at a few hundred effective draws
# well-mixed chains pass 1.01 often (one cell in thirteen in the README's
# analysis) while chains that hold separate levels a fraction of an sd apart
# lie far beyond the chance level. The chance level is the one exceeded once
# in rhat_false_alarm cells, so that a grid of a few hundred well-mixed cells
# is marked nowhere.
rhat_limit <- 1.01
ess_limit <- 100
rhat_false_alarm <- 1e-4

# The R-hat above which a cell is marked, from the effective draws its split
# chains hold on their own (ess_within_chains()) and the number of chains.
rhat_threshold <- function(ess, chains) {
  splits <- 2 * chains
  chance <- stats::qchisq(1 - rhat_false_alarm, splits - 1) / (splits - 1)
  pmax(rhat_limit, sqrt(1 + chance * splits / ess))
}

# The rule: whether each cell's chains mixed (TRUE), did not (FALSE), or
# cannot tell (NA: chains of fewer than four draws, or draws that do not vary),
# from its R-hat, bulk ESS and R-hat limit.
cells_mixed <- function(rhat, ess, limit) {
  mixed <- is.finite(rhat) & is.finite(ess) & ess >= ess_limit & rhat <= limit
  mixed[is.na(rhat) & is.na(ess)] <- NA
  mixed
}

# A cell's draws as a matrix with one column per chain, even of chains of a
# single draw. Chains that hold one draw more than others (n.sim not a
# multiple of n.chain) lose their last one.
chain_columns <- function(values, chain) {
  pieces <- split(values, factor(chain, levels = sort(unique(chain))))
  length <- min(lengths(pieces))
  matrix(vapply(pieces, function(piece) piece[seq_len(length)], numeric(length)), length)
}

# One row per cell, zetaY varying fastest: R-hat, bulk ESS, the MCSE of the
# mean and of both interval ends.
# NA throughout for an object that does not know its draws' chains.
cell_mixing <- function(object, level) {
  chain <- object$chains$chain
  tail <- (1 - level) / 2
  draws <- matrix(object$draws, dim(object$draws)[1L])
  cells <- lapply(seq_len(ncol(draws)), function(cell) {
    if (is.null(chain)) return(rep(NA_real_, 6L))
    columns <- chain_columns(draws[, cell], chain)
    c(mcse_mean(columns), ess_bulk(columns), rhat(columns), mcse_quantile(columns, tail),
      mcse_quantile(columns, 1 - tail), rhat_threshold(ess_within_chains(columns), ncol(columns)))
  })
  table <- as.data.frame(do.call(rbind, cells))
  names(table) <- c("mcse", "ess", "rhat", "mcse.lower", "mcse.upper", "rhat.limit")
  table$mixed <- cells_mixed(table$rhat, table$ess, table$rhat.limit)
  table
}

# The cells that did not mix, by the rule above.
unmixed_cells <- function(table) {
  table[table$mixed %in% FALSE, c("zetaY", "zetaZ", "rhat", "ess"), drop = FALSE]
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
  data.frame(significance = errors_of(within_bound(surfaces$significance, surfaces), cell_errors$significance),
             zero = errors_of(within_bound(surfaces$estimate, surfaces), cell_errors$estimate))
}

# The thresholds as summary() prints them: each with its Monte Carlo
# standard error in brackets where there is one.
format_thresholds <- function(thresholds, errors, digits, interval_head = "interval contains 0") {
  show <- function(values, mcse, beyond) {
    text <- format(values, digits = digits)
    if (!is.null(mcse)) {
      with_error <- is.finite(values) & is.finite(mcse)
      text[with_error] <- sprintf("%s (%s)", text[with_error], format(signif(mcse[with_error], 2L)))
    }
    text[is.na(values)] <- "not reached"
    text[is.na(values) & beyond %in% TRUE] <- "beyond the bound"
    text
  }
  table <- data.frame(format(thresholds$zetaZ, digits = digits),
                      show(thresholds$significance, errors$significance, thresholds$significance.beyond.bound),
                      show(thresholds$zero, errors$zero, thresholds$zero.beyond.bound))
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
    surface <- within_bound(if (name == "zero") surfaces$estimate else surfaces$significance, surfaces)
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
