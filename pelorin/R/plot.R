# The contour plot: the estimate over the grid, its zero contour, the contour
# where the interval starts to contain zero (or, for an estimate that is not
# significant without confounding, to exclude it), and the benchmarks.
# Returns the two threshold contours as contourLines() gives them.

plot.pelorin <- function(x, level = 0.95, benchmarks = TRUE, main = NULL, xlab = NULL, ylab = NULL,
                         palette = "Blue-Red 3", type = c("contour", "trace"), cells = NULL,
                         scale = c("difference", "ratio", "odds ratio"), ...) {
  x <- on_scale(x, match.arg(scale))
  if (match.arg(type) == "trace") return(plot_trace(x, cells, main = main, ...))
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
  off <- if (benchmarks) off_grid(x) else NULL
  old <- graphics::par(mar = c(if (length(off) && nrow(off) > 0L) 6 else 4.5, 4.5, 5.5, 7))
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
  symbols <- if (benchmarks) draw_benchmarks(x, level, off) else character()
  effect <- effect_label(x)
  if (is.null(effect)) effect <- sprintf("in units of %s", x$data$outcome)
  draw_colour_key(shades, colours, sprintf("Estimated %s of %s, %s", x$estimand, x$data$treatment, effect),
                  tick_label = if (ratio) function(ticks) format(signif(exp(ticks), 2L)) else format)

  percent <- paste0(format(100 * level), "%")
  change <- if (surfaces$significant) sprintf("starts to contain %s", format(null))
            else sprintf("starts to exclude %s (not significant at the cross)", format(null))
  legend <- c(sprintf("estimate = %s", format(null)), sprintf("%s interval %s", percent, change), "no confounding")
  marks <- benchmark_symbols[names(benchmark_symbols) %in% symbols]
  graphics::legend("bottom", inset = c(0, 1.005), xpd = NA, ncol = 2L, bty = "n", cex = 0.85,
                   legend = c(legend, names(marks)), lwd = c(3.5, 3, NA, rep(NA, length(marks))),
                   lty = c(1, 2, NA, rep(NA, length(marks))),
                   col = c("black", "darkorange2", "black", rep("black", length(marks))),
                   pch = c(NA, NA, 3, unname(marks)), pt.bg = "white",
                   pt.lwd = c(1, 1, 2.5, rep(1, length(marks))), pt.cex = c(1, 1, 1.3, rep(1.1, length(marks))),
                   seg.len = 2.5)
  invisible(drawn)
}

# How a benchmark is drawn: by whether adjusting for a confounder like it
# would weaken or strengthen the effect.
benchmark_symbols <- c("benchmark: adjusting weakens the effect" = 21, "benchmark: adjusting strengthens it" = 24)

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

# The benchmarks on the grid, each labelled with the estimate and interval of
# its own cell ("1x ht: -262 [-478, -51]"), the other covariates at their own
# strength as small named points, and what lies off the grid listed below the
# plot. Returns the names of the benchmark symbols drawn, for the legend.
draw_benchmarks <- function(x, level, off) {
  b <- benchmark_results(x, level)
  b <- b[on_grid(x, b$zetaY, b$zetaZ), , drop = FALSE]
  covariates <- x$confounding$covariates
  others <- covariates[!covariates$covariate %in% b$covariate & on_grid(x, covariates$zetaY, covariates$zetaZ), ,
                       drop = FALSE]
  if (nrow(others) > 0L) {
    graphics::points(others$zetaZ, others$zetaY, pch = 20, col = "grey30", cex = 0.8)
    graphics::text(others$zetaZ, others$zetaY, others$covariate, pos = 4, offset = 0.3, cex = 0.7, col = "grey30")
  }
  symbols <- ifelse(b$direction == "strengthens", names(benchmark_symbols)[2L], names(benchmark_symbols)[1L])
  if (nrow(b) > 0L) {
    graphics::points(b$zetaZ, b$zetaY, pch = benchmark_symbols[symbols], bg = "white", cex = 1.1)
    # Labels of points in the right third go to their left, to stay on the plot.
    right <- b$zetaZ > min(x$zetaZ) + 2 / 3 * diff(range(x$zetaZ))
    graphics::text(b$zetaZ, b$zetaY, benchmark_labels(b), pos = ifelse(right, 2, 4), offset = 0.4, cex = 0.8)
  }
  if (!is.null(off) && nrow(off) > 0L)
    graphics::mtext(sprintf("Off the grid: %s", paste(sprintf("%sx %s (zetaY = %s, zetaZ = %s)", as.character(off$multiple),
                                                              off$covariate, signif(off$zetaY, 2L),
                                                              signif(off$zetaZ, 2L)), collapse = "; ")),
                    side = 1L, line = 4.5, cex = 0.75)
  unique(symbols)
}

# "1x ht: -262 [-478, -51]"
benchmark_labels <- function(b) {
  rounded <- function(value) as.character(round(value, estimate_digits(c(b$estimate, b$lower, b$upper))))
  sprintf("%sx %s: %s [%s, %s]", as.character(b$multiple), b$covariate, rounded(b$estimate), rounded(b$lower),
          rounded(b$upper))
}

# Decimals enough for three significant digits of the largest value.
estimate_digits <- function(values) {
  largest <- max(abs(values), 0, na.rm = TRUE)
  if (largest == 0) return(0L)
  as.integer(max(0, 2 - floor(log10(largest))))
}

# A grid with one zetaY or one zetaZ value: the estimate and its interval
# along the other.
plot_profile <- function(x, level, main, xlab, ylab, ...) {
  table <- cells_table(x, level)
  along_zetaZ <- length(x$zetaY) == 1L
  position <- if (along_zetaZ) table$zetaZ else table$zetaY
  old <- graphics::par(mar = c(4.5, 5.5, 4.5, 1))
  on.exit(graphics::par(old))
  graphics::plot(position, table$estimate, type = "b", pch = 19, ylim = range(table$lower, table$upper, null_value(x)),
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
