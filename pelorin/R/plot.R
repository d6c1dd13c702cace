# The contour plot: the estimate over the grid, its zero contour, the contour
# where the interval starts to contain zero, and the observed covariates.
# Returns the two threshold contours as contourLines() gives them.

plot.pelorin <- function(x, level = 0.95, benchmarks = TRUE, main = NULL, xlab = NULL, ylab = NULL,
                         palette = "Blue-Red 3", scale = c("difference", "ratio", "odds ratio"), ...) {
  x <- on_scale(x, match.arg(scale))
  null <- null_value(x)
  thresholds <- conclusion_thresholds(x, level)
  if (is.null(main))
    main <- sprintf("%s of %s on %s under an unobserved confounder U", x$estimand, x$data$treatment, x$data$outcome)
  if (is.null(xlab)) xlab <- sprintf("Effect of U on %s (zetaZ, probit scale)", x$data$treatment)
  if (is.null(ylab)) ylab <- sprintf("Effect of U on %s (zetaY, %s)", x$data$outcome, zetaY_unit_label(x))
  if (length(x$zetaY) < 2L || length(x$zetaZ) < 2L)
    return(invisible(plot_profile(x, level, main, xlab, ylab, ...)))

  surfaces <- thresholds$surfaces
  # The surface measured from no effect, where the thresholds are, and the
  # estimate itself, which the labelled contours show.
  estimate <- t(surfaces$direction * surfaces$estimate)
  shown <- estimate + null
  significance <- t(surfaces$significance)
  old <- graphics::par(mar = c(4.5, 4.5, 5.5, 7))
  on.exit(graphics::par(old))

  # Colours run symmetrically around no effect, so white marks it; a ratio is
  # coloured by its logarithm, so that 1/2 and 2 are equally far from white.
  ratio <- null == 1
  coloured <- if (ratio) log(shown) else estimate
  reach <- max(abs(coloured[is.finite(coloured)]), 0)
  if (reach == 0) reach <- 1
  shades <- pretty(c(-reach, reach), 20L)
  graphics::plot.new()
  graphics::plot.window(range(x$zetaZ), range(x$zetaY), xaxs = "i", yaxs = "i")
  colours <- grDevices::hcl.colors(length(shades) - 1L, palette)
  graphics::.filled.contour(x$zetaZ, x$zetaY, coloured, shades, colours)
  graphics::axis(1L)
  graphics::axis(2L, las = 1L)
  graphics::box()
  graphics::title(main = main, line = 3.7)
  graphics::title(xlab = xlab, ylab = ylab)
  levels <- setdiff(pretty(range(shown), 8L), null)
  graphics::contour(x$zetaZ, x$zetaY, shown, levels = levels, add = TRUE, col = "grey25", lwd = 0.8,
                    labcex = 0.9, vfont = NULL, font = 2)
  # The sampled cells, faintly: between them the surface is interpolated.
  graphics::points(rep(x$zetaZ, each = length(x$zetaY)), rep(x$zetaY, length(x$zetaZ)), pch = 20, cex = 0.4,
                   col = "grey45")
  # The two thresholds are drawn from the lines returned, so what a caller
  # gets back is what the plot shows.
  drawn <- list(zero = grDevices::contourLines(x$zetaZ, x$zetaY, estimate, levels = 0),
                significance = grDevices::contourLines(x$zetaZ, x$zetaY, significance, levels = 0))
  for (line in drawn$zero) graphics::lines(line$x, line$y, lwd = 3.5, col = "black")
  for (line in drawn$significance) graphics::lines(line$x, line$y, lwd = 3, lty = "22", col = "darkorange2")
  reference <- x$grid[surfaces$reference, ]
  graphics::points(reference$zetaZ, reference$zetaY, pch = 3, cex = 1.6, lwd = 2.5, xpd = NA)
  covariates <- if (benchmarks) draw_benchmarks(x) else 0L
  effect <- effect_label(x)
  if (is.null(effect)) effect <- sprintf("in units of %s", x$data$outcome)
  draw_colour_key(shades, colours, sprintf("Estimated %s of %s, %s", x$estimand, x$data$treatment, effect),
                  tick_label = if (ratio) function(ticks) format(signif(exp(ticks), 2L)) else format)

  percent <- paste0(format(100 * level), "%")
  legend <- c(sprintf("estimate = %s", format(null)),
              sprintf("%s interval starts to contain %s", percent, format(null)), "no confounding")
  graphics::legend("bottom", inset = c(0, 1.005), xpd = NA, ncol = 2L, bty = "n", cex = 0.85,
                   legend = c(legend, if (covariates > 0L) "observed covariate"),
                   lwd = c(3.5, 3, NA, if (covariates > 0L) NA), lty = c(1, 2, NA, if (covariates > 0L) NA),
                   col = c("black", "darkorange2", "black", if (covariates > 0L) "black"),
                   pch = c(NA, NA, 3, if (covariates > 0L) 21), pt.bg = "white", pt.lwd = c(1, 1, 2.5, if (covariates > 0L) 1),
                   pt.cex = c(1, 1, 1.3, if (covariates > 0L) 1.1), seg.len = 2.5)
  invisible(drawn)
}

# A vertical key in the right margin: the colour of each band of estimates.
draw_colour_key <- function(shades, colours, label, tick_label = format) {
  left <- graphics::grconvertX(1, "npc", "user") + graphics::strwidth("M") * 1.2
  right <- left + graphics::strwidth("M") * 1.5
  usr <- graphics::par("usr")
  heights <- usr[3L] + (usr[4L] - usr[3L]) * (shades - min(shades)) / diff(range(shades))
  n <- length(colours)
  graphics::rect(left, heights[-(n + 1L)], right, heights[-1L], col = colours, border = NA, xpd = NA)
  graphics::rect(left, usr[3L], right, usr[4L], border = "grey30", xpd = NA)
  ticks <- pretty(shades, 6L)
  ticks <- ticks[ticks >= min(shades) & ticks <= max(shades)]
  at <- usr[3L] + (usr[4L] - usr[3L]) * (ticks - min(shades)) / diff(range(shades))
  graphics::segments(right, at, right + graphics::strwidth("M") * 0.4, at, xpd = NA)
  tick_labels <- tick_label(ticks)
  graphics::text(right + graphics::strwidth("M") * 0.6, at, tick_labels, adj = 0, cex = 0.8, xpd = NA)
  beside <- right + graphics::strwidth("M") * 1.2 + max(graphics::strwidth(tick_labels, cex = 0.8))
  graphics::text(beside, mean(usr[3:4]), label, srt = 90, adj = c(0.5, 1), cex = 0.85, xpd = NA)
}

# Covariates outside the grid's zetaZ range whose reversed coding falls inside
# it are drawn reversed, marked with a minus; the rest outside are left out.
draw_benchmarks <- function(x) {
  b <- x$benchmarks
  b <- b[is.finite(b$zetaY) & is.finite(b$zetaZ), , drop = FALSE]
  if (nrow(b) == 0L) return(0L)
  reverse <- (b$zetaZ < min(x$zetaZ) | b$zetaZ > max(x$zetaZ)) &
    -b$zetaZ >= min(x$zetaZ) & -b$zetaZ <= max(x$zetaZ)
  b$zetaY[reverse] <- -b$zetaY[reverse]
  b$zetaZ[reverse] <- -b$zetaZ[reverse]
  b$covariate[reverse] <- paste0("-", b$covariate[reverse])
  inside <- b$zetaZ >= min(x$zetaZ) & b$zetaZ <= max(x$zetaZ) & b$zetaY >= min(x$zetaY) & b$zetaY <= max(x$zetaY)
  b <- b[inside, , drop = FALSE]
  graphics::points(b$zetaZ, b$zetaY, pch = 21, bg = "white", cex = 1.1)
  graphics::text(b$zetaZ, b$zetaY, b$covariate, pos = 4, offset = 0.4, cex = 0.85)
  nrow(b)
}

# A grid with one zetaY or one zetaZ value: the estimate and its interval
# along the other.
plot_profile <- function(x, level, main, xlab, ylab, ...) {
  table <- cells_table(x, level)
  along_zetaZ <- length(x$zetaY) == 1L
  position <- if (along_zetaZ) table$zetaZ else table$zetaY
  old <- graphics::par(mar = c(4.5, 5.5, 4.5, 1))
  on.exit(graphics::par(old))
  graphics::plot(position, table$estimate, type = "b", pch = 19,
                 ylim = range(table$lower, table$upper, null_value(x)),
                 xlab = if (along_zetaZ) xlab else ylab, las = 1L, main = main,
                 ylab = sprintf("%s of %s on %s, with its %s interval", x$estimand, x$data$treatment,
                                x$data$outcome, paste0(format(100 * level), "%")), ...)
  held <- if (along_zetaZ) sprintf("zetaY = %s (%s)", format(x$zetaY), zetaY_unit_label(x))
          else sprintf("zetaZ = %s (probit scale)", format(x$zetaZ))
  graphics::mtext(paste("at", held), side = 3L, line = 0.6)
  graphics::arrows(position, table$lower, position, table$upper, angle = 90, code = 3, length = 0.04)
  graphics::abline(h = null_value(x), lwd = 2)
  table
}
