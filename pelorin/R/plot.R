# The contour plot: the estimate over the grid, its zero contour, the contour
# where the interval starts to contain zero (or, for an estimate that is not
# significant without confounding, to exclude it), and the benchmarks.
# Returns the two threshold contours as contourLines() gives them.

plot.pelorin <- function(x, level = 0.95, benchmarks = TRUE, main = NULL, xlab = NULL, ylab = NULL,
                         palette = "Blue-Red 3", outcome.unit = NULL, second.axis = FALSE,
                         type = c("contour", "trace", "overlap"), cells = NULL,
                         scale = c("difference", "ratio", "odds ratio"), ...) {
  x <- on_scale(x, check_choice(scale, effect_scales, "scale"))
  type <- check_choice(type, c("contour", "trace", "overlap"), "type")
  if (type == "trace") return(plot_trace(x, cells, main = main, ...))
  if (type == "overlap") return(plot_overlap(x, main = main, xlab = xlab, ylab = ylab, ...))
  check_outcome_unit(outcome.unit)
  if (!is.logical(second.axis) || length(second.axis) != 1L || is.na(second.axis))
    stop_input("'second.axis' must be TRUE or FALSE")
  null <- null_value(x)
  thresholds <- conclusion_thresholds(x, level)
  titles <- plot_titles(x, main, xlab, ylab, outcome.unit)
  if (length(x$zetaY) < 2L || length(x$zetaZ) < 2L)
    return(invisible(plot_profile(x, level, titles, outcome.unit, ...)))

  surfaces <- thresholds$surfaces
  # The surface measured from no effect, where the thresholds are, and the
  # estimate itself, which the labelled contours show.
  estimate <- t(surfaces$direction * surfaces$estimate)
  shown <- estimate + null
  significance <- t(surfaces$significance)
  # The second axis gives zetaY in the outcome's own units, which differ from
  # the grid's only when the grid is in standard deviations of a continuous
  # outcome.
  second.axis <- second.axis && isTRUE(x$settings$standardize) && !is_binary_outcome(x)
  # A ratio is coloured by its logarithm, so that 1/2 and 2 are equally far
  # from white.
  ratio <- null == 1
  coloured <- if (ratio) log(shown) else estimate
  key <- colour_scale(coloured, palette, ratio)
  key_offset <- if (second.axis) 4.2 else 0.6
  off <- if (benchmarks) off_grid(x) else NULL
  cells <- cells_table(x, level)
  # Below the axis title: the note on unmixed cells, then the benchmarks off the grid.
  unmixed <- any(cells$mixed %in% FALSE)
  beyond <- !all(cells$feasible)
  bottom <- (if (NROW(off) > 0L) 6 else if (unmixed || beyond) 4.9 else 4.2) + if (unmixed && beyond) 0.7 else 0
  old <- graphics::par(mar = c(bottom, 4.5, 5.2,
                               key_offset + colour_key_lines(key)),
                       mgp = c(2.6, 0.7, 0), cex.axis = 0.9)
  on.exit(graphics::par(old))

  graphics::plot.new()
  graphics::plot.window(range(x$zetaZ), range(x$zetaY), xaxs = "i", yaxs = "i")
  graphics::.filled.contour(x$zetaZ, x$zetaY, coloured, key$breaks, key$colours)
  graphics::axis(1L)
  graphics::axis(2L, las = 1L)
  if (second.axis) draw_outcome_axis(x, outcome.unit)
  draw_main_title(titles$main)
  graphics::title(xlab = titles$xlab, ylab = titles$ylab)
  # The two thresholds are drawn from the lines returned, so what a caller
  # gets back is what the plot shows.
  drawn <- list(zero = grDevices::contourLines(x$zetaZ, x$zetaY, within_bound(estimate, surfaces, TRUE), levels = 0),
                significance = grDevices::contourLines(x$zetaZ, x$zetaY, within_bound(significance, surfaces, TRUE),
                                                       levels = 0))
  # The benchmarks' labels are placed first and the contours' labels around
  # them, so that no label covers another, a benchmark or the cross.
  reference <- x$grid[surfaces$reference, ]
  cross <- cross_box(reference$zetaZ, reference$zetaY)
  threshold_points <- do.call(rbind, c(list(matrix(double(), 0L, 2L)),
                                       lapply(c(drawn$zero, drawn$significance), densify_line)))
  placed <- if (benchmarks) place_benchmark_labels(benchmark_layout(x, level), cross, threshold_points)
  labels <- draw_labelled_contours(x$zetaZ, x$zetaY, shown, setdiff(pretty(range(shown), 8L), null),
                                   avoid = weighted(list(threshold_points), 1),
                                   hard = rbind(cross, taken_boxes(placed)))
  # The sampled cells, faintly: between them the surface is interpolated.
  graphics::points(rep(x$zetaZ, each = length(x$zetaY)), rep(x$zetaY, length(x$zetaZ)), pch = 20, cex = 0.4,
                   col = "grey45")
  draw_cell_marks(x, cells, NROW(off) > 0L)
  for (line in drawn$zero) graphics::lines(line$x, line$y, lwd = 3.5, col = "black")
  for (line in drawn$significance) graphics::lines(line$x, line$y, lwd = 3, lty = "22", col = "darkorange2")
  symbols <- if (benchmarks) draw_benchmarks(placed, off) else character()
  graphics::box()
  # Last, outside the frame where it sits on the edge.
  graphics::points(reference$zetaZ, reference$zetaY, pch = 3, cex = 1.8, lwd = 5, col = "white", xpd = NA)
  graphics::points(reference$zetaZ, reference$zetaY, pch = 3, cex = 1.6, lwd = 2.5, xpd = NA)
  draw_colour_key(key, titles$key, key_offset)
  legend <- draw_plot_legend(level, surfaces$significant, symbols, null)
  invisible(structure(drawn, contour.labels = labels, benchmark.labels = placed,
                      legend = graphics::grconvertX(c(legend$rect$left, legend$rect$left + legend$rect$w), "user",
                                                     "ndc")))
}

# Centred on the device rather than the frame, as the margins differ, and
# shrunk where it would not fit the device's width.
draw_main_title <- function(main) {
  cex <- graphics::par("cex.main")
  width <- graphics::strwidth(main, units = "inches", cex = cex, font = 2)
  cex <- cex * min(1, 0.96 * graphics::par("din")[1L] / width)
  graphics::mtext(main, side = 3L, line = 3.9, at = graphics::grconvertX(0.5, "ndc", "user"), font = 2,
                  cex = cex * graphics::par("cex"))
}

check_outcome_unit <- function(unit) {
  if (!is.null(unit) && (!is.character(unit) || length(unit) != 1L || is.na(unit) || !nzchar(unit)))
    stop_input("'outcome.unit' must be one non-empty string, such as \"grams\"")
}

# The outcome's unit as the key and the axes write it.
outcome_unit_label <- function(x, unit) if (is.null(unit)) sprintf("units of %s", x$data$outcome) else unit

plot_titles <- function(x, main, xlab, ylab, unit) {
  zetaY_unit <- if (isTRUE(x$settings$standardize) || is.null(unit)) zetaY_unit_label(x) else unit
  list(main = if (is.null(main))
         sprintf("%s of %s on %s under an unobserved confounder U", x$estimand, x$data$treatment, x$data$outcome)
       else main,
       xlab = if (is.null(xlab)) sprintf("Effect of U on %s (zetaZ, probit scale)", x$data$treatment) else xlab,
       ylab = if (is.null(ylab)) sprintf("Effect of U on %s (zetaY, %s)", x$data$outcome, zetaY_unit) else ylab,
       key = key_title(x, unit))
}

# What an estimate is of, after the treatment's name: " on bwt (grams)", or
# for a binary outcome its scale, ", risk ratio of P(low = 1)".
effect_phrase <- function(x, unit) {
  effect <- effect_label(x)
  if (is.null(effect)) sprintf(" on %s (%s)", x$data$outcome, outcome_unit_label(x, unit)) else paste0(", ", effect)
}

# A binary outcome's key names its scale ("risk ratio of P(low = 1)"), a
# continuous one's the outcome's unit.
key_title <- function(x, unit) {
  effect <- effect_label(x)
  if (!is.null(effect)) return(sprintf("Estimated %s of %s, %s", x$estimand, x$data$treatment, effect))
  sprintf("Estimated %s of %s on %s (%s)", x$estimand, x$data$treatment, x$data$outcome, outcome_unit_label(x, unit))
}

# The colours of the surface and its key: bands of round width over the
# range the values reach, no further, and the colours those bands take in a
# palette that runs symmetrically around no effect (0), so that white marks
# no effect and a colour means the same distance from it on either side. A
# ratio is coloured by its logarithm, and its key ticks at round ratios.
# Returns the bands' breaks and colours and the key's ticks (at, on the
# coloured scale, and labels).
colour_scale <- function(values, palette = "Blue-Red 3", ratio = FALSE) {
  values <- values[is.finite(values)]
  low <- min(values, 0)
  high <- max(values, 0)
  if (high == low) high <- low + 1
  step <- diff(pretty(c(low, high), 20L))[1L]
  first <- floor(low / step + 1e-9)
  last <- ceiling(high / step - 1e-9)
  reach <- max(-first, last)
  colours <- grDevices::hcl.colors(2L * reach, palette)[seq(first + reach + 1L, last + reach)]
  breaks <- seq(first, last) * step
  ticks <- if (ratio) ratio_ticks(range(breaks)) else {
    at <- pretty(breaks, 6L)
    at <- at[at >= min(breaks) & at <= max(breaks)]
    list(at = at, labels = plain_numbers(at))
  }
  list(breaks = breaks, colours = colours, at = ticks$at, labels = ticks$labels)
}

# Ticks of a key on the log scale at the ratios people read: powers of two
# (0.25, 0.5, 1, 2, 4) where the range spans a few of them, powers of ten
# (0.01, 0.1, 1, 10) where it spans many, round ratios (0.9, 1, 1.1) where it
# is narrow.
ratio_ticks <- function(range) {
  powers_of <- function(base) seq(ceiling(range[1L] / log(base) - 1e-9), floor(range[2L] / log(base) + 1e-9))
  twos <- powers_of(2)
  tens <- powers_of(10)
  if (length(twos) > 7L && length(tens) >= 3L) {
    ratios <- 10^tens[tens %% ceiling(length(tens) / 7) == 0]
  } else if (length(twos) >= 3L) {
    ratios <- 2^twos[twos %% ceiling(length(twos) / 7) == 0]
  } else {
    ratios <- pretty(exp(range), 5L)
    ratios <- ratios[ratios > 0 & log(ratios) >= range[1L] - 1e-9 & log(ratios) <= range[2L] + 1e-9]
  }
  list(at = log(ratios), labels = vapply(ratios, function(r) format(r, trim = TRUE), ""))
}

# zetaY in the outcome's units on the right: one grid unit is one standard
# deviation of the outcome.
draw_outcome_axis <- function(x, unit) {
  sd <- x$data$outcome.sd
  ticks <- pretty(range(x$zetaY) * sd, 5L)
  ticks <- ticks[ticks >= min(x$zetaY) * sd & ticks <= max(x$zetaY) * sd]
  graphics::axis(4L, at = ticks / sd, labels = plain_numbers(ticks), las = 1L)
  graphics::mtext(sprintf("zetaY in %s", outcome_unit_label(x, unit)), side = 4L, line = 3.2,
                  cex = graphics::par("cex.lab"))
}

# Contour lines with one label each, placed where the label fits inside the
# frame (contour()'s own labels may be cut off at the edges) and, where it
# can, clear of what else is drawn, on a pale patch so that it reads over any
# colour. avoid holds the points to keep clear of, with a weight each (x, y,
# weight): a label goes where it covers the least weight. hard holds boxes
# (left, bottom, right, top) no label may cover; a line without room for its
# label beside them goes unlabelled. Returns the labels' boxes.
draw_labelled_contours <- function(x, y, z, levels, avoid = NULL, hard = NULL, cex = 0.8) {
  graphics::contour(x, y, z, levels = levels, add = TRUE, col = "grey25", lwd = 0.8, drawlabels = FALSE)
  usr <- graphics::par("usr")
  obstacles <- rbind(matrix(double(), 0L, 3L), avoid)
  hard <- rbind(matrix(double(), 0L, 4L), hard)
  boxes <- NULL
  for (line in grDevices::contourLines(x, y, z, levels = levels)) {
    label <- plain_numbers(line$level)
    half_width <- graphics::strwidth(label, cex = cex) * 0.6
    half_height <- graphics::strheight(label, cex = cex) * 0.8
    points <- densify_line(line)
    fits <- points[, 1L] - half_width > usr[1L] & points[, 1L] + half_width < usr[2L] &
      points[, 2L] - half_height > usr[3L] & points[, 2L] + half_height < usr[4L]
    fits <- fits & !vapply(seq_len(nrow(points)), function(i) {
      box <- c(points[i, 1L] - half_width, points[i, 2L] - half_height, points[i, 1L] + half_width,
               points[i, 2L] + half_height)
      covered_share(box, hard) > 0
    }, TRUE)
    if (!any(fits)) next
    covered <- vapply(seq_len(nrow(points)), function(i)
      sum(obstacles[abs(obstacles[, 1L] - points[i, 1L]) < half_width &
                      abs(obstacles[, 2L] - points[i, 2L]) < half_height, 3L]), 0)
    candidates <- which(fits & covered == min(covered[fits]))
    # The candidate nearest the middle of the line.
    along <- c(0, cumsum(sqrt(diff(points[, 1L])^2 + diff(points[, 2L])^2)))
    at <- candidates[which.min(abs(along[candidates] - along[length(along)] / 2))]
    box <- c(points[at, 1L] - half_width, points[at, 2L] - half_height, points[at, 1L] + half_width,
             points[at, 2L] + half_height)
    graphics::rect(box[1L], box[2L], box[3L], box[4L], col = grDevices::adjustcolor("white", 0.75), border = NA)
    graphics::text(points[at, 1L], points[at, 2L], label, cex = cex, font = 2, col = "grey15")
    boxes <- rbind(boxes, data.frame(label = label, left = box[1L], right = box[3L], bottom = box[2L],
                                     top = box[4L]))
    hard <- rbind(hard, box)
  }
  invisible(boxes)
}

# Points (a list of two-column matrices, or NULLs) as one matrix with a weight column.
weighted <- function(points, weight) {
  points <- do.call(rbind, c(list(matrix(double(), 0L, 2L)), points))
  cbind(points, rep(weight, nrow(points)))
}

# A contour line with points added along every segment, as places to try.
densify_line <- function(line, per_segment = 8L) {
  n <- length(line$x)
  if (n < 2L) return(cbind(line$x, line$y))
  steps <- seq(0, 1, length.out = per_segment + 1L)[-(per_segment + 1L)]
  index <- rep(seq_len(n - 1L), each = per_segment)
  step <- rep(steps, n - 1L)
  cbind(c(line$x[index] + step * (line$x[index + 1L] - line$x[index]), line$x[n]),
        c(line$y[index] + step * (line$y[index + 1L] - line$y[index]), line$y[n]))
}

draw_plot_legend <- function(level, significant, symbols, null) {
  percent <- paste0(format(100 * level), "%")
  change <- if (significant) sprintf("starts to contain %s", format(null))
            else sprintf("starts to exclude %s (not significant at the cross)", format(null))
  marks <- benchmark_symbols[names(benchmark_symbols) %in% symbols]
  # Above the frame, centred on the device and shrunk where it would not fit
  # its width: the margins left and right of the frame differ. Each column is
  # as wide as its own entries where R can size them so.
  per_column <- if (getRversion() >= "4.2.0") NA
  draw <- function(cex, plot) {
    graphics::legend(graphics::grconvertX(0.5, "ndc", "user"), graphics::grconvertY(1, "npc", "user"),
                     xjust = 0.5, yjust = 0, xpd = NA, ncol = 2L, bty = "n", cex = cex, plot = plot,
                     text.width = per_column,
                     legend = c(sprintf("estimate = %s", format(null)), sprintf("%s interval %s", percent, change),
                                "no confounding", names(marks)),
                     lwd = c(3.5, 3, NA, rep(NA, length(marks))), lty = c(1, 2, NA, rep(NA, length(marks))),
                     col = c("black", "darkorange2", "black", rep("black", length(marks))),
                     pch = c(NA, NA, 3, unname(marks)), pt.bg = "white",
                     pt.lwd = c(1, 1, 2.5, rep(1, length(marks))), pt.cex = c(1, 1, 1.3, rep(1.1, length(marks))),
                     seg.len = 2.5)
  }
  width <- diff(graphics::grconvertX(c(0, draw(0.8, FALSE)$rect$w), "user", "inches"))
  invisible(draw(0.8 * min(1, 0.97 * graphics::par("din")[1L] / width), TRUE))
}

# How a benchmark is drawn: by whether adjusting for a confounder like it
# would weaken or strengthen the effect.
benchmark_symbols <- c("benchmark: adjusting weakens the effect" = 21, "benchmark: adjusting strengthens it" = 24)

# Numbers as a paper prints them: 100000, not 1e+05.
plain_numbers <- function(values) format(values, trim = TRUE, scientific = FALSE)

# The margin lines the key takes beyond its offset: the bar, the widest tick
# label and the rotated label, so that long numbers do not push it off the
# device.
colour_key_lines <- function(key) {
  inches <- graphics::strwidth("M", units = "inches") * 3.2 +
    max(graphics::strwidth(key$labels, units = "inches", cex = 0.8)) +
    graphics::strheight("M", units = "inches") * 0.85
  inches / graphics::par("csi") + 1.3
}

# A vertical key in the right margin, offset lines of text beyond the frame:
# the colour of each band of estimates.
draw_colour_key <- function(key, label, offset = 0.6) {
  line <- diff(graphics::grconvertX(c(0, graphics::par("csi")), "inches", "user"))
  em <- graphics::strwidth("M")
  left <- graphics::grconvertX(1, "npc", "user") + offset * line
  right <- left + em * 1.5
  usr <- graphics::par("usr")
  breaks <- key$breaks
  heights <- usr[3L] + (usr[4L] - usr[3L]) * (breaks - min(breaks)) / diff(range(breaks))
  n <- length(key$colours)
  graphics::rect(left, heights[-(n + 1L)], right, heights[-1L], col = key$colours, border = NA, xpd = NA)
  graphics::rect(left, usr[3L], right, usr[4L], border = "grey30", xpd = NA)
  at <- usr[3L] + (usr[4L] - usr[3L]) * (key$at - min(breaks)) / diff(range(breaks))
  graphics::segments(right, at, right + em * 0.4, at, xpd = NA)
  graphics::text(right + em * 0.6, at, key$labels, adj = 0, cex = 0.8, xpd = NA)
  beside <- right + em * 1.1 + max(graphics::strwidth(key$labels, cex = 0.8))
  # A label longer than the frame is tall would run off the device: shrink it.
  frame_height <- abs(diff(graphics::grconvertY(usr[3:4], "user", "inches")))
  cex <- min(0.85, 0.95 * frame_height / graphics::strwidth(label, units = "inches", cex = 1))
  graphics::text(beside, mean(usr[3:4]), label, srt = 90, adj = c(0.5, 1), cex = cex, xpd = NA)
}

# Where the benchmarks and the other covariates are drawn: the benchmarks on
# the grid, each labelled with the estimate and interval of its own cell
# ("1x ht: -262 [-478, -51]"), and the other covariates at their own strength
# as small named points. One row per point.
benchmark_layout <- function(x, level) {
  b <- benchmark_results(x, level)
  b <- b[on_grid(x, b$zetaY, b$zetaZ), , drop = FALSE]
  covariates <- x$confounding$covariates
  others <- covariates[!covariates$covariate %in% b$covariate & on_grid(x, covariates$zetaY, covariates$zetaZ), ,
                       drop = FALSE]
  # Labels of points in the right third go to their left first, to stay on the plot.
  right <- function(zetaZ) zetaZ > min(x$zetaZ) + 2 / 3 * diff(range(x$zetaZ))
  rbind(data.frame(zetaZ = others$zetaZ, zetaY = others$zetaY, label = others$covariate,
                   symbol = rep(NA_character_, nrow(others)), prefer.left = right(others$zetaZ),
                   cex = rep(0.7, nrow(others)), stringsAsFactors = FALSE),
        data.frame(zetaZ = b$zetaZ, zetaY = b$zetaY, label = benchmark_labels(b),
                   symbol = ifelse(b$direction == "strengthens", names(benchmark_symbols)[2L],
                                   names(benchmark_symbols)[1L]),
                   prefer.left = right(b$zetaZ), cex = rep(0.8, nrow(b)), stringsAsFactors = FALSE))
}

# The layout with every label placed: the benchmarks' first, clear of the
# cross and preferring not to cross the threshold lines, then the other
# covariates' names around them.
place_benchmark_labels <- function(layout, cross, lines) {
  if (nrow(layout) == 0L) return(NULL)
  benchmark <- !is.na(layout$symbol)
  place <- function(rows, hard) {
    p <- layout[rows, , drop = FALSE]
    cbind(p, place_labels(p$zetaZ, p$zetaY, p$label, p$cex, hard = hard, soft = lines, prefer_left = p$prefer.left))
  }
  first <- place(benchmark, rbind(cross, mark_boxes(layout$zetaZ[!benchmark], layout$zetaY[!benchmark], 0.8)))
  rbind(first, place(!benchmark, rbind(cross, taken_boxes(first))))
}

# The boxes a placed layout takes: its labels and its points' marks.
taken_boxes <- function(placed) {
  if (is.null(placed) || nrow(placed) == 0L) return(NULL)
  rbind(as.matrix(placed[c("left", "bottom", "right", "top")]), mark_boxes(placed$zetaZ, placed$zetaY, 1.1))
}

# Draws the placed layout, a leader from each label moved off its point's
# line, and lists what lies off the grid below the plot. Returns the names of
# the benchmark symbols drawn, for the legend.
draw_benchmarks <- function(placed, off) {
  placed <- if (is.null(placed)) data.frame(symbol = character()) else placed
  others <- placed[is.na(placed$symbol), , drop = FALSE]
  b <- placed[!is.na(placed$symbol), , drop = FALSE]
  leaders <- placed[placed$leader %in% TRUE, , drop = FALSE]
  if (nrow(leaders) > 0L)
    graphics::segments(leaders$zetaZ, leaders$zetaY, leaders$x, leaders$y, col = "grey20", lwd = 0.8)
  if (nrow(others) > 0L) {
    graphics::points(others$zetaZ, others$zetaY, pch = 20, col = "grey30", cex = 0.8)
    for (i in seq_len(nrow(others)))
      graphics::text(others$x[i], others$y[i], others$label[i], adj = c(others$adj[i], 0.5), cex = 0.7, col = "grey30")
  }
  if (nrow(b) > 0L) {
    graphics::points(b$zetaZ, b$zetaY, pch = benchmark_symbols[b$symbol], bg = "white", cex = 1.1)
    for (i in seq_len(nrow(b))) graphics::text(b$x[i], b$y[i], b$label[i], adj = c(b$adj[i], 0.5), cex = 0.8)
  }
  if (!is.null(off) && nrow(off) > 0L)
    graphics::mtext(sprintf("Off the grid: %s", paste(sprintf("%sx %s (zetaY = %s, zetaZ = %s)", as.character(off$multiple),
                                                              off$covariate, signif(off$zetaY, 2L),
                                                              signif(off$zetaZ, 2L)), collapse = "; ")),
                    side = 1L, line = 4.5, cex = 0.75)
  unique(b$symbol)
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
plot_profile <- function(x, level, titles, unit, ...) {
  table <- cells_table(x, level)
  along_zetaZ <- length(x$zetaY) == 1L
  position <- if (along_zetaZ) table$zetaZ else table$zetaY
  limits <- range(table$lower, table$upper, null_value(x))
  # The axis title goes one line beyond the widest tick label, so that the two
  # never overlap whatever the outcome's scale.
  ticks <- format(pretty(limits), trim = TRUE)
  old <- graphics::par(mar = c(4.5, 4.5, 4.5, 1), mgp = c(2.6, 0.7, 0))
  on.exit(graphics::par(old))
  tick_lines <- max(graphics::strwidth(ticks, units = "inches", cex = graphics::par("cex.axis"))) /
    graphics::par("csi")
  graphics::par(mar = c(4.5, 2.2 + tick_lines + 1.2, 4.5, 1))
  graphics::plot(position, table$estimate, type = "b", pch = 19, ylim = limits, las = 1L, main = titles$main,
                 xlab = if (along_zetaZ) titles$xlab else titles$ylab, ylab = "", ...)
  graphics::title(ylab = sprintf("%s of %s%s, %s interval", x$estimand, x$data$treatment, effect_phrase(x, unit),
                                 paste0(format(100 * level), "%")),
                  line = 0.7 + tick_lines + 1)
  held <- if (along_zetaZ) sprintf("zetaY = %s (%s)", format(x$zetaY), zetaY_unit_label(x))
          else sprintf("zetaZ = %s (probit scale)", format(x$zetaZ))
  graphics::mtext(paste("at", held), side = 3L, line = 0.6)
  graphics::arrows(position, table$lower, position, table$upper, angle = 90, code = 3, length = 0.04)
  graphics::abline(h = null_value(x), lwd = 2)
  table
}

# Marks on single cells of the grid, over the surface and under the threshold
# lines: one function per kind of mark, each explained under the plot.
# autoplot() draws the same marks with cell_mark_layers().
draw_cell_marks <- function(x, cells, off_grid = FALSE) {
  unmixed <- draw_unmixed_cells(x, cells)
  # Beside the note on unmixed cells, or under it (and under the benchmarks
  # off the grid) where there is one.
  draw_beyond_bound(x, line = if (length(unmixed) == 0L) 3.6 else if (off_grid) 5.3 else 4.3)
}

# A cross on every cell that did not mix.
draw_unmixed_cells <- function(x, table) {
  unmixed <- which(table$mixed %in% FALSE)
  if (length(unmixed) == 0L) return(invisible(unmixed))
  graphics::points(table$zetaZ[unmixed], table$zetaY[unmixed], pch = 4, cex = 1.1, lwd = 2, col = "red3", xpd = NA)
  graphics::mtext("x: cell whose chains did not mix (see summary)", side = 1L, line = 3.6, adj = 1, cex = 0.75,
                  col = "red3")
  invisible(unmixed)
}

# On the contour plot: grey hatching where |zetaY| is beyond the bound, which
# no binary confounder of the analysis's prevalence can reach (see
# confounder.R), explained under the plot.
draw_beyond_bound <- function(x, line = 3.6) {
  region <- beyond_bound_region(x)
  if (is.null(region)) return(invisible(NULL))
  for (side in region)
    graphics::polygon(side$zetaZ, side$zetaY, col = grDevices::adjustcolor("grey40", 0.35), border = "grey30",
                      density = 14, angle = 45)
  for (side in region) graphics::polygon(side$zetaZ, side$zetaY, col = grDevices::adjustcolor("grey80", 0.45),
                                         border = NA)
  graphics::mtext(sprintf("hatched: beyond what a binary U with P(U = 1) = %s can be", format(x$settings$confounder.prob)),
                  side = 1L, line = line, adj = 0, cex = 0.75, col = "grey25")
  invisible(region)
}

# The parts of the grid beyond the bound, as polygons (zetaZ, zetaY) above the
# bound and below minus it; NULL where the grid stays within it.
beyond_bound_region <- function(x) {
  zetaZ <- seq(min(x$zetaZ), max(x$zetaZ), length.out = 25L)
  bound <- zetaY_bound(zetaZ, x$confounding$scale)
  top <- max(x$zetaY)
  bottom <- min(x$zetaY)
  if (all(bound >= max(top, -bottom))) return(NULL)
  sides <- list(above = list(zetaZ = c(zetaZ, rev(zetaZ)), zetaY = c(pmin(bound, top), rep(top, length(zetaZ)))),
                below = list(zetaZ = c(zetaZ, rev(zetaZ)), zetaY = c(pmax(-bound, bottom), rep(bottom, length(zetaZ)))))
  sides[c(any(bound < top), any(-bound > bottom))]
}
