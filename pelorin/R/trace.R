# The trace plot: what the chains of chosen cells drew.

# plot(fit, type = "trace"): every chain's draws in the chosen cells, one
# panel per cell, each chain in its own colour, named in each panel's legend.
plot_trace <- function(x, cells = NULL, main = NULL, ...) {
  table <- cells_table(x, 0.95)
  cells <- trace_cells(table, cells, reference_cell(x))
  chain <- x$chains$chain
  if (is.null(chain)) chain <- rep(1L, dim(x$draws)[1L])
  chains <- sort(unique(chain))
  colours <- rep_len(grDevices::palette.colors(9L, "Okabe-Ito")[-1L], length(chains))
  layout <- grDevices::n2mfrow(length(cells))
  old <- graphics::par(mfrow = layout, mar = c(4, 4, 2.5, 1))
  on.exit(graphics::par(old))
  all_draws <- matrix(x$draws, dim(x$draws)[1L])
  names <- cell_names(table)
  for (cell in cells) {
    draws <- all_draws[, cell]
    columns <- split(draws, factor(chain, levels = chains))
    heading <- names[cell]
    if (!is.na(table$rhat[cell]))
      heading <- sprintf("%s\nR-hat %.3f, ESS %.0f", heading, table$rhat[cell], table$ess[cell])
    # Room above the draws for the legend.
    limits <- range(draws) + c(0, 0.18 * diff(range(draws)))
    graphics::plot(NULL, xlim = c(1, max(lengths(columns))), ylim = limits, xlab = "draw within chain",
                   ylab = x$estimand, main = if (is.null(main)) heading else main, cex.main = 0.9, ...)
    for (k in seq_along(columns)) graphics::lines(columns[[k]], col = colours[k])
    graphics::legend("topleft", legend = paste("chain", chains), col = colours, lwd = 2, bty = "n", cex = 0.75,
                     horiz = TRUE, seg.len = 1.2, x.intersp = 0.5)
  }
  invisible(cells)
}

# The rows of the grid table to show: those named as confint() names cells
# ("zetaY = 0, zetaZ = 1"), given by row number, or nearest to the rows of a
# two-column table of (zetaY, zetaZ); by default the cell of no confounding
# and the worst mixed.
trace_cells <- function(table, cells, reference) {
  if (is.null(cells)) {
    worst <- if (all(is.na(table$rhat))) integer(0L) else order(-table$rhat)[1L]
    return(unique(c(reference, worst)))
  }
  if (is.character(cells)) {
    rows <- match(cells, cell_names(table))
    if (anyNA(rows))
      stop_input(sprintf("no cell is named %s; cells are named as \"%s\"",
                         paste0("\"", cells[is.na(rows)], "\"", collapse = ", "), cell_names(table)[1L]))
    return(rows)
  }
  if (is.data.frame(cells) || (is.matrix(cells) && ncol(cells) == 2L)) {
    cells <- as.data.frame(cells)
    return(vapply(seq_len(nrow(cells)), function(k) {
      which.min((table$zetaY - cells[k, 1L])^2 + (table$zetaZ - cells[k, 2L])^2)
    }, 1L))
  }
  if (!is.numeric(cells) || any(!is.finite(cells)) || any(cells < 1 | cells > nrow(table) | cells != round(cells)))
    stop_input(sprintf(paste("'cells' must name cells as confint() does (\"zetaY = 0, zetaZ = 1\"), give row numbers",
                             "of as.data.frame(fit), from 1 to %d, or be a two-column table of (zetaY, zetaZ)"),
                       nrow(table)))
  as.integer(cells)
}
