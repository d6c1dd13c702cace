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
  shades <- colour_breaks(coloured)
  cells <- data.frame(zetaZ = rep(x$zetaZ, each = length(x$zetaY)), zetaY = rep(x$zetaY, length(x$zetaZ)),
                      coloured = as.vector(t(coloured)), shown = as.vector(t(shown)))
  percent <- paste0(format(100 * level), "%")
  kinds <- c(sprintf("estimate = %s", format(null)),
             sprintf("%s interval %s %s", percent, if (surfaces$significant) "starts to contain" else "starts to exclude",
                     format(null)))
  lines <- rbind(contour_paths(grDevices::contourLines(x$zetaZ, x$zetaY, within_bound(estimate, surfaces, TRUE),
                                                      levels = 0), kinds[1L]),
                 contour_paths(grDevices::contourLines(x$zetaZ, x$zetaY, within_bound(significance, surfaces, TRUE),
                                                      levels = 0), kinds[2L]))
  reference <- x$grid[surfaces$reference, ]

  g <- ggplot2::ggplot(cells, ggplot2::aes(.data$zetaZ, .data$zetaY)) +
    ggplot2::geom_contour_filled(ggplot2::aes(z = .data$coloured, fill = ggplot2::after_stat(level_mid)),
                                 breaks = shades) +
    ggplot2::scale_fill_gradientn(colours = grDevices::hcl.colors(length(shades) - 1L, palette),
                                  limits = range(shades), name = titles$key,
                                  labels = if (ratio) function(b) format(signif(exp(b), 2L), trim = TRUE)
                                           else plain_numbers,
                                  guide = ggplot2::guide_colourbar(title.position = "right",
                                                                   barheight = ggplot2::unit(0.45, "npc"),
                                                                   order = 2L)) +
    ggplot2::geom_contour(ggplot2::aes(z = .data$shown), breaks = setdiff(pretty(range(shown), 8L), null),
                          colour = "grey25", linewidth = 0.3) +
    ggplot2::geom_point(size = 0.4, colour = "grey45")
  g <- g + beyond_bound_layer(x)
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
  layout <- if (benchmarks) benchmark_layout(x, level) else NULL
  if (NROW(layout) > 0L) {
    others <- layout[is.na(layout$symbol), , drop = FALSE]
    b <- layout[!is.na(layout$symbol), , drop = FALSE]
    b$shape <- unname(benchmark_symbols[b$symbol])
    b$hjust <- ifelse(b$pos == 2, 1.1, -0.1)
    g <- g + ggplot2::geom_point(data = others, colour = "grey30", size = 1.2) +
      ggplot2::geom_text(ggplot2::aes(label = .data$label), data = others, hjust = -0.2, size = 2.4,
                         colour = "grey30") +
      ggplot2::geom_point(ggplot2::aes(shape = .data$shape), data = b, fill = "white", size = 2) +
      ggplot2::scale_shape_identity() +
      ggplot2::geom_text(ggplot2::aes(label = .data$label, hjust = .data$hjust), data = b, size = 2.8)
  }
  g + ggplot2::annotate("point", x = reference$zetaZ, y = reference$zetaY, shape = 3, size = 4, stroke = 1.5) +
    ggplot2::coord_cartesian(expand = FALSE, clip = "off") +
    ggplot2::labs(title = titles$main, x = titles$xlab, y = titles$ylab) +
    ggplot2::theme_bw() +
    ggplot2::theme(legend.title = ggplot2::element_text(angle = 90, vjust = 0.5, size = 9),
                   legend.text = ggplot2::element_text(size = 8), plot.title = ggplot2::element_text(size = 11),
                   plot.margin = ggplot2::margin(8, 12, 8, 8))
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
# grey, with a caption saying why; nothing where the grid stays within it.
beyond_bound_layer <- function(x) {
  region <- beyond_bound_region(x)
  if (is.null(region)) return(NULL)
  shapes <- do.call(rbind, lapply(names(region), function(side) data.frame(region[[side]], side = side)))
  list(ggplot2::geom_polygon(ggplot2::aes(.data$zetaZ, .data$zetaY, group = .data$side), data = shapes,
                             fill = "grey55", alpha = 0.55, colour = "grey30", linewidth = 0.3, inherit.aes = FALSE),
       ggplot2::labs(caption = sprintf("grey: beyond what a binary confounder with P(U = 1) = %s can be",
                                       format(x$settings$confounder.prob))))
}
