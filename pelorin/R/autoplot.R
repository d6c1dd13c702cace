# The contour plot with ggplot2, for users who compose their figures with it:
# the same surface, colours, threshold contours, cells, covariates and cross
# as plot(), from the same surfaces. Registered on ggplot2's generic when
# ggplot2 is loaded; ggplot2 is only suggested.

# The data pronoun and the computed band midpoints of ggplot2's aesthetics.
utils::globalVariables(c(".data", "level_mid"))

autoplot.pelorin <- function(object, level = 0.95, benchmarks = TRUE, outcome.unit = NULL,
                             palette = "Blue-Red 3", scale = c("difference", "ratio", "odds ratio"), ...) {
  if (!requireNamespace("ggplot2", quietly = TRUE))
    stop_pelorin("autoplot() needs the ggplot2 package; install it, or use plot()")
  object <- on_scale(object, check_choice(scale, effect_scales, "scale"))
  check_outcome_unit(outcome.unit)
  titles <- plot_titles(object, NULL, NULL, NULL, outcome.unit)
  if (length(object$zetaY) < 2L || length(object$zetaZ) < 2L)
    return(autoplot_profile(object, level, titles, outcome.unit))

  x <- object
  thresholds <- conclusion_thresholds(x, level)
  surfaces <- thresholds$surfaces
  null <- null_value(x)
  estimate <- t(surfaces$direction * surfaces$estimate)
  shown <- estimate + null
  significance <- t(surfaces$significance)
  # As plot() does: a ratio is coloured by its logarithm.
  ratio <- null == 1
  coloured <- if (ratio) log(shown) else estimate
  key <- colour_scale(coloured, palette, ratio)
  cells <- data.frame(zetaZ = rep(x$zetaZ, each = length(x$zetaY)), zetaY = rep(x$zetaY, length(x$zetaZ)),
                      coloured = as.vector(t(coloured)), shown = as.vector(t(shown)))
  percent <- paste0(format(100 * level), "%")
  kinds <- c(sprintf("estimate = %s", format(null)),
             sprintf("%s interval %s %s", percent, if (surfaces$significant) "starts to contain" else "starts to exclude",
                     format(null)))
  # As plot()'s legend says: the line to read is where significance begins.
  if (!surfaces$significant) kinds[2L] <- paste(kinds[2L], "(not significant at the cross)")
  lines <- rbind(contour_paths(grDevices::contourLines(x$zetaZ, x$zetaY, within_bound(estimate, surfaces, TRUE),
                                                      levels = 0), kinds[1L]),
                 contour_paths(grDevices::contourLines(x$zetaZ, x$zetaY, within_bound(significance, surfaces, TRUE),
                                                      levels = 0), kinds[2L]))
  reference <- x$grid[surfaces$reference, ]
  layout <- if (benchmarks) benchmark_layout(x, level) else NULL
  levels <- setdiff(pretty(range(shown), 8L), null)

  g <- ggplot2::ggplot(cells, ggplot2::aes(.data$zetaZ, .data$zetaY)) +
    ggplot2::geom_contour_filled(ggplot2::aes(z = .data$coloured, fill = ggplot2::after_stat(level_mid)),
                                 breaks = key$breaks) +
    ggplot2::scale_fill_gradientn(colours = key$colours[c(1L, seq_along(key$colours), length(key$colours))],
                                  values = c(0, band_middles(key$breaks), 1),
                                  limits = range(key$breaks), name = titles$key, breaks = key$at,
                                  labels = key$labels,
                                  guide = ggplot2::guide_colourbar(title.position = "top",
                                                                   barwidth = ggplot2::unit(0.5, "npc"),
                                                                   order = 3L)) +
    ggplot2::geom_contour(ggplot2::aes(z = .data$shown), breaks = levels, colour = "grey25", linewidth = 0.3) +
    ggplot2::geom_point(size = 0.4, colour = "grey45")
  labels <- contour_label_positions(x$zetaZ, x$zetaY, shown, levels, layout)
  if (nrow(labels) > 0L)
    g <- g + ggplot2::geom_label(ggplot2::aes(.data$x, .data$y, label = .data$label), data = labels,
                                 inherit.aes = FALSE, size = 2.6, fontface = "bold", colour = "grey15",
                                 fill = grDevices::adjustcolor("white", 0.75), label.size = 0,
                                 label.padding = ggplot2::unit(0.1, "lines"))
  g <- g + beyond_bound_layer(x) + cell_mark_layers(cells_table(x, level), beyond_bound_caption(x))
  if (nrow(lines) > 0L)
    g <- g + ggplot2::geom_path(ggplot2::aes(.data$x, .data$y, group = .data$piece, colour = .data$kind,
                                             linetype = .data$kind),
                                data = lines, linewidth = 1.1, inherit.aes = FALSE)
  g <- g + ggplot2::scale_colour_manual(values = stats::setNames(c("black", "darkorange2"), kinds), name = NULL,
                                        limits = kinds, drop = FALSE,
                                        guide = ggplot2::guide_legend(order = 1L, ncol = 1L)) +
    ggplot2::scale_linetype_manual(values = stats::setNames(c("solid", "22"), kinds), name = NULL,
                                   limits = kinds, drop = FALSE,
                                   guide = ggplot2::guide_legend(order = 1L, ncol = 1L))
  if (NROW(layout) > 0L) {
    others <- layout[is.na(layout$symbol), , drop = FALSE]
    b <- layout[!is.na(layout$symbol), , drop = FALSE]
    g <- g + ggplot2::annotation_custom(labels_grob(layout, reference, range(x$zetaZ), range(x$zetaY), lines)) +
      ggplot2::geom_point(data = others, colour = "grey30", size = 1.2) +
      ggplot2::geom_point(ggplot2::aes(shape = .data$symbol), data = b, fill = "white", size = 2) +
      ggplot2::scale_shape_manual(values = benchmark_symbols, name = NULL,
                                  guide = ggplot2::guide_legend(order = 2L, nrow = 1L))
  }
  # The cross may sit on the frame's edge, drawn beyond it: the tick labels
  # keep their distance from the frame so that it does not cover them.
  g + ggplot2::annotate("point", x = reference$zetaZ, y = reference$zetaY, shape = 3, size = 4, stroke = 1.5) +
    ggplot2::coord_cartesian(expand = FALSE, clip = "off") +
    ggplot2::labs(title = titles$main, x = titles$xlab, y = titles$ylab) +
    ggplot2::theme_bw() +
    ggplot2::theme(legend.position = "bottom", legend.box = "vertical", legend.margin = ggplot2::margin(0, 0, 0, 0),
                   legend.title = ggplot2::element_text(size = 9),
                   legend.text = ggplot2::element_text(size = 8), plot.title = ggplot2::element_text(size = 11),
                   axis.text.y = ggplot2::element_text(margin = ggplot2::margin(r = 8)),
                   axis.text.x = ggplot2::element_text(margin = ggplot2::margin(t = 8)),
                   plot.caption = ggplot2::element_text(colour = "red3", size = 8),
                   plot.margin = ggplot2::margin(8, 12, 8, 8))
}

# The benchmarks' and the covariates' labels as a grob that places them as it
# is drawn, when the panel's size and the text's are known, as plot() places
# its own: clear of one another and of the cross, stacked with leaders where
# points lie close, preferring not to cross the threshold lines. The panel
# spans the grid's ranges.
labels_grob <- function(layout, reference, xrange, yrange, lines) {
  grid::gTree(layout = layout, reference = reference, xrange = xrange, yrange = yrange, lines = lines,
              cl = "pelorin_labels")
}

# The text sizes, in points, of the benchmarks' labels and of the covariates'
# names, and the half widths of their marks and of the cross, in millimetres.
label_points <- c(benchmark = 8, covariate = 6.8)
mark_mm <- c(benchmark = 1.2, covariate = 0.8, cross = 2.4)

makeContent.pelorin_labels <- function(x) {
  layout <- x$layout
  npc_x <- function(value) (value - x$xrange[1L]) / diff(x$xrange)
  npc_y <- function(value) (value - x$yrange[1L]) / diff(x$yrange)
  width_of <- function(text, size) {
    grid::convertWidth(grid::grobWidth(grid::textGrob(text, gp = grid::gpar(fontsize = size))), "npc", TRUE)
  }
  height_of <- function(size) {
    grid::convertHeight(grid::grobHeight(grid::textGrob("Mg", gp = grid::gpar(fontsize = size))), "npc", TRUE)
  }
  mark <- function(px, py, mm) {
    w <- grid::convertWidth(grid::unit(mm, "mm"), "npc", TRUE)
    h <- grid::convertHeight(grid::unit(mm, "mm"), "npc", TRUE)
    cbind(px - w, py - h, px + w, py + h)
  }
  cross <- mark(npc_x(x$reference$zetaZ), npc_y(x$reference$zetaY), mark_mm[["cross"]])
  lines <- cbind(npc_x(x$lines$x), npc_y(x$lines$y))
  place <- function(rows, kind, hard) {
    p <- layout[rows, , drop = FALSE]
    px <- npc_x(p$zetaZ)
    py <- npc_y(p$zetaY)
    size <- label_points[[kind]]
    cbind(p, size = rep(size, nrow(p)),
          layout_labels(px, py, vapply(p$label, width_of, 0, size = size), rep(1.25 * height_of(size), nrow(p)),
                        rep(0.45 * width_of("M", size), nrow(p)), c(0, 1, 0, 1), mark(px, py, mark_mm[[kind]]),
                        hard, lines, p$prefer.left),
          px = px, py = py)
  }
  benchmark <- !is.na(layout$symbol)
  covariates <- layout[!benchmark, , drop = FALSE]
  first <- place(benchmark, "benchmark",
                 rbind(cross, mark(npc_x(covariates$zetaZ), npc_y(covariates$zetaY), mark_mm[["covariate"]])))
  placed <- rbind(first, place(!benchmark, "covariate",
                               rbind(cross, as.matrix(first[c("left", "bottom", "right", "top")]),
                                     mark(first$px, first$py, mark_mm[["benchmark"]]))))
  leaders <- placed[placed$leader, , drop = FALSE]
  children <- c(if (nrow(leaders) > 0L)
                  list(grid::segmentsGrob(leaders$px, leaders$py, leaders$x, leaders$y,
                                          gp = grid::gpar(col = "grey20", lwd = 0.8))),
                lapply(seq_len(nrow(placed)), function(i) {
                  grid::textGrob(placed$label[i], placed$x[i], placed$y[i], hjust = placed$adj[i], vjust = 0.5,
                                 gp = grid::gpar(fontsize = placed$size[i],
                                                 col = if (is.na(placed$symbol[i])) "grey30" else "black"))
                }))
  x$placed <- placed
  grid::setChildren(x, do.call(grid::gList, children))
}

# The marks on single cells that plot() draws with draw_cell_marks(), as
# layers: one piece per kind of mark.
cell_mark_layers <- function(cells, caption = NULL) {
  unmixed <- cells[cells$mixed %in% FALSE, c("zetaZ", "zetaY"), drop = FALSE]
  if (nrow(unmixed) > 0L) caption <- c(caption, "x: cell whose chains did not mix (see summary)")
  c(if (nrow(unmixed) > 0L) list(ggplot2::geom_point(data = unmixed, shape = 4, size = 2, stroke = 1, colour = "red3")),
    if (length(caption) > 0L) list(ggplot2::labs(caption = paste(caption, collapse = "\n"))))
}

# The fill scale's positions (0 to 1) of each band's middle, where the band's
# own colour goes, as geom_contour_filled() fills a band by its middle.
band_middles <- function(breaks) {
  middles <- (breaks[-1L] + breaks[-length(breaks)]) / 2
  (middles - min(breaks)) / diff(range(breaks))
}

# One label per contour line, as plot() labels them: at the point of the line
# farthest from the benchmarks and their labels' side, away from the frame's
# edges. ggplot2 sizes text only when it draws, so the distance is measured
# in the grid's own proportions rather than by the labels' boxes.
contour_label_positions <- function(x, y, z, levels, layout) {
  scale <- c(diff(range(x)), diff(range(y)))
  avoid <- if (NROW(layout) > 0L) cbind(c(layout$zetaZ, layout$zetaZ + ifelse(layout$prefer.left, -0.15, 0.15) * scale[1L]),
                                        rep(layout$zetaY, 2L))
           else matrix(double(), 0L, 2L)
  rows <- lapply(grDevices::contourLines(x, y, z, levels = levels), function(line) {
    points <- densify_line(line)
    inside <- (points[, 1L] - min(x)) / scale[1L] > 0.06 & (max(x) - points[, 1L]) / scale[1L] > 0.06 &
      (points[, 2L] - min(y)) / scale[2L] > 0.04 & (max(y) - points[, 2L]) / scale[2L] > 0.04
    if (!any(inside)) return(NULL)
    points <- points[inside, , drop = FALSE]
    clearance <- if (nrow(avoid) == 0L) -abs(seq_len(nrow(points)) - nrow(points) / 2)
                 else vapply(seq_len(nrow(points)), function(i)
                   min(((avoid[, 1L] - points[i, 1L]) / scale[1L])^2 + ((avoid[, 2L] - points[i, 2L]) / scale[2L])^2), 0)
    best <- which.max(clearance)
    data.frame(x = points[best, 1L], y = points[best, 2L], label = plain_numbers(line$level))
  })
  do.call(rbind, c(list(data.frame(x = double(), y = double(), label = character())), rows))
}

# contourLines() pieces as one data frame, a piece per group.
contour_paths <- function(pieces, kind) {
  frames <- lapply(seq_along(pieces), function(i)
    data.frame(x = pieces[[i]]$x, y = pieces[[i]]$y, piece = paste(kind, i), kind = kind))
  if (length(frames) == 0L) return(data.frame(x = double(), y = double(), piece = character(), kind = character()))
  do.call(rbind, frames)
}

autoplot_profile <- function(x, level, titles, unit) {
  table <- cells_table(x, level)
  along_zetaZ <- length(x$zetaY) == 1L
  table$position <- if (along_zetaZ) table$zetaZ else table$zetaY
  held <- if (along_zetaZ) sprintf("zetaY = %s (%s)", format(x$zetaY), zetaY_unit_label(x))
          else sprintf("zetaZ = %s (probit scale)", format(x$zetaZ))
  ggplot2::ggplot(table, ggplot2::aes(.data$position, .data$estimate)) +
    ggplot2::geom_hline(yintercept = null_value(x), linewidth = 0.8) +
    ggplot2::geom_errorbar(ggplot2::aes(ymin = .data$lower, ymax = .data$upper), width = 0.04) +
    ggplot2::geom_line() +
    ggplot2::geom_point(size = 2) +
    ggplot2::labs(title = titles$main, subtitle = paste("at", held),
                  x = if (along_zetaZ) titles$xlab else titles$ylab,
                  y = sprintf("%s of %s%s, %s interval", x$estimand, x$data$treatment, effect_phrase(x, unit),
                              paste0(format(100 * level), "%"))) +
    ggplot2::theme_bw()
}

# The parts of the grid beyond the bound (see beyond_bound_region()), shaded
# grey; nothing where the grid stays within it.
beyond_bound_layer <- function(x) {
  region <- beyond_bound_region(x)
  if (is.null(region)) return(NULL)
  shapes <- do.call(rbind, lapply(names(region), function(side) data.frame(region[[side]], side = side)))
  ggplot2::geom_polygon(ggplot2::aes(.data$zetaZ, .data$zetaY, group = .data$side), data = shapes, fill = "grey55",
                        alpha = 0.55, colour = "grey30", linewidth = 0.3, inherit.aes = FALSE)
}

beyond_bound_caption <- function(x) {
  if (is.null(beyond_bound_region(x))) return(NULL)
  sprintf("grey: beyond what a binary confounder with P(U = 1) = %s can be", format(x$settings$confounder.prob))
}
