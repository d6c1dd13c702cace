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

# One line for print(): did every cell mix?
mixing_line <- function(object) {
  table <- cells_table(object, 0.95)
  if (all(is.na(table$rhat))) return(NULL)
  bad <- unmixed_cells(table)
  chains <- object$settings$n.chain
  chains <- if (is.null(chains)) "" else sprintf(" (%d chains per cell)", chains)
  if (nrow(bad) == 0L)
    return(sprintf("Mixing: every cell's chains agree and have bulk ESS >= %d%s\n", ess_limit, chains))
  sprintf("Mixing: %d of %d cells did not mix (chains that disagree, or bulk ESS below %d)%s; see summary()\n",
          nrow(bad), nrow(table), ess_limit, chains)
}

# x rounded to `digits` decimals, or to more where that would put a value
# beyond the limit onto it (an R-hat of 1.0104 shown as 1.01 beside "above
# 1.01"), so that a figure named as beyond a limit reads as beyond it.
round_beyond <- function(x, digits, limit, above) {
  vapply(x, function(value) {
    beyond <- if (above) value > limit else value < limit
    shown <- digits
    while (beyond && shown < digits + 6L && round(value, shown) == limit) shown <- shown + 1L
    as.character(round(value, shown))
  }, "")
}

# The warning summary() gives when cells did not mix, naming them, the
# thresholds read from them (see unmixed_thresholds) and the remedy.
warn_unmixed <- function(table, thresholds = NULL) {
  bad <- unmixed_cells(table)
  if (nrow(bad) == 0L) return(invisible(bad))
  shown <- utils::head(bad, 6L)
  names <- sprintf("(%s, %s): R-hat %s, ESS %s", signif(shown$zetaY, 3), signif(shown$zetaZ, 3),
                   round_beyond(shown$rhat, 3L, rhat_limit, above = TRUE),
                   round_beyond(shown$ess, 0L, ess_limit, above = FALSE))
  more <- if (nrow(bad) > nrow(shown)) sprintf(" and %d more", nrow(bad) - nrow(shown)) else ""
  warning(sprintf(paste0("%d cell%s did not mix (R-hat above %s or bulk ESS below %d) at (zetaY, zetaZ) ",
                         "%s%s; their figures are unreliable%s: run longer chains (more n.sim and n.thin) ",
                         "and more burn-in (n.burn.init, n.burn.cell)"),
                  nrow(bad), if (nrow(bad) == 1L) "" else "s", rhat_limit, ess_limit,
                  paste(names, collapse = "; "), more, threshold_note(thresholds)), call. = FALSE)
  invisible(bad)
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

# plot(fit, type = "trace"): every chain's draws in the chosen cells, one
# panel per cell, each chain in its own colour.
plot_trace <- function(x, cells = NULL, main = NULL, ...) {
  table <- cells_table(x, 0.95)
  if (is.null(cells)) {
    worst <- if (all(is.na(table$rhat))) integer(0L) else order(-table$rhat)[1L]
    cells <- unique(c(reference_cell(x), worst))
  } else if (is.data.frame(cells) || (is.matrix(cells) && ncol(cells) == 2L)) {
    cells <- as.data.frame(cells)
    cells <- vapply(seq_len(nrow(cells)), function(k) {
      which.min((table$zetaY - cells[k, 1L])^2 + (table$zetaZ - cells[k, 2L])^2)
    }, 1L)
  } else if (!is.numeric(cells) || any(!is.finite(cells)) || any(cells < 1 | cells > nrow(table))) {
    stop(sprintf("'cells' must be row numbers of as.data.frame(fit), from 1 to %d, or a two-column table of (zetaY, zetaZ)",
                 nrow(table)), call. = FALSE)
  }
  chain <- x$chains$chain
  if (is.null(chain)) chain <- rep(1L, dim(x$draws)[1L])
  colours <- grDevices::palette.colors(max(3L, length(unique(chain))), "Okabe-Ito")[-1L]
  layout <- grDevices::n2mfrow(length(cells))
  old <- graphics::par(mfrow = layout, mar = c(4, 4, 2.5, 1))
  on.exit(graphics::par(old))
  all_draws <- matrix(x$draws, dim(x$draws)[1L])
  for (cell in cells) {
    draws <- all_draws[, cell]
    columns <- split(draws, chain)
    heading <- sprintf("zetaY = %s, zetaZ = %s", format(table$zetaY[cell], digits = 3),
                       format(table$zetaZ[cell], digits = 3))
    if (!is.na(table$rhat[cell]))
      heading <- sprintf("%s\nR-hat %.3f, ESS %.0f", heading, table$rhat[cell], table$ess[cell])
    graphics::plot(NULL, xlim = c(1, max(lengths(columns))), ylim = range(draws), xlab = "draw within chain",
                   ylab = x$estimand, main = if (is.null(main)) heading else main, cex.main = 0.9, ...)
    for (k in seq_along(columns)) graphics::lines(columns[[k]], col = colours[k])
  }
  invisible(cells)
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

print_mixing <- function(x) {
  if (!is.null(x$threshold.mcse))
    cat("In brackets: Monte Carlo standard errors of the thresholds, from the cells they lie between.\n")
  if (!is.null(x$unmixed) && nrow(x$unmixed) > 0L)
    cat(sprintf("%d cell%s did not mix (R-hat above %s or bulk ESS below %d): see warnings(), plot(fit, type = \"trace\")\n",
                nrow(x$unmixed), if (nrow(x$unmixed) == 1L) "" else "s", rhat_limit, ess_limit))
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

# The part of that warning about thresholds read from such cells: not to be
# reported as they stand.
threshold_note <- function(concerned) {
  if (is.null(concerned) || nrow(concerned) == 0L) return("")
  labels <- sprintf("%s at zetaZ = %s", ifelse(concerned$surface == "zero", "estimate = 0", "interval"),
                    format(concerned$zetaZ, digits = 3L))
  sprintf(", and so %s the threshold%s read from them (%s): do not report %s as %s stand%s",
          if (nrow(concerned) == 1L) "is" else "are", if (nrow(concerned) == 1L) "" else "s",
          paste(labels, collapse = "; "), if (nrow(concerned) == 1L) "it" else "them",
          if (nrow(concerned) == 1L) "it" else "they", if (nrow(concerned) == 1L) "s" else "")
}

# On the contour plot: a cross on every cell that did not mix, explained
# under the plot.
draw_unmixed_cells <- function(x, table) {
  unmixed <- which(table$mixed %in% FALSE)
  if (length(unmixed) == 0L) return(invisible(unmixed))
  graphics::points(table$zetaZ[unmixed], table$zetaY[unmixed], pch = 4, cex = 1.1, lwd = 2, col = "red3", xpd = NA)
  graphics::mtext("x: cell whose chains did not mix (see summary)", side = 1L, line = 3.6, adj = 1, cex = 0.75,
                  col = "red3")
  invisible(unmixed)
}
