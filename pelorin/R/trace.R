# The trace plot: what the chains of chosen cells drew.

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
    stop_input(sprintf("'cells' must be row numbers of as.data.frame(fit), from 1 to %d, or a two-column table of (zetaY, zetaZ)",
                       nrow(table)))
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
