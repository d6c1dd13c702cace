# Where the contour plot's point labels go: beside their points, inside the
# frame, clear of one another and of what else must stay readable. Boxes are
# rectangles in user coordinates, one row each: left, bottom, right, top.

# Labels whose places beside their points would overlap form a group, and a
# group's labels stack in one column, in the order of their points from the
# top, beside the group. Each group, the highest first, tries columns nearest
# first: to the right and to the left, then a line higher or lower at a time,
# up to eight lines away. It takes the column that leaves the frame least,
# covers the least of the boxes already taken (hard: the marks, the cross and
# the labels placed before it) and then the fewest soft points (lines it may
# cross). A label away from its point gets a leader. Returns, per label, its
# anchor (x, y, adj), its box and whether it needs a leader.
#
# This is base graphics' measure of the labels (strwidth() at cex) for
# layout_labels(), which places labels of any measured size.
place_labels <- function(x, y, labels, cex, hard = NULL, soft = NULL, prefer_left = FALSE) {
  n <- length(x)
  cex <- rep_len(cex, n)
  width <- vapply(seq_len(n), function(i) graphics::strwidth(labels[i], cex = cex[i]), 0)
  height <- vapply(cex, function(size) graphics::strheight("Mg", cex = size), 0) * 1.25
  gap <- 0.45 * vapply(cex, function(size) graphics::strwidth("M", cex = size), 0)
  layout_labels(x, y, width, height, gap, graphics::par("usr"), mark_boxes(x, y, cex[1L]), hard, soft,
                prefer_left)
}

# The placement itself, in any coordinates: each label's width and line
# height, its gap from its point, the frame (left, right, bottom, top) and
# the boxes of the points' marks.
layout_labels <- function(x, y, width, height, gap, frame, marks, hard = NULL, soft = NULL, prefer_left = FALSE) {
  n <- length(x)
  placed <- matrix(NA_real_, n, 4L, dimnames = list(NULL, c("left", "bottom", "right", "top")))
  anchors <- data.frame(x = x, y = y, adj = rep(0, n), leader = rep(FALSE, n))
  if (n == 0L) return(cbind(anchors, placed))
  hard <- rbind(matrix(double(), 0L, 4L), hard)
  soft <- rbind(matrix(double(), 0L, 2L), soft)
  prefer_left <- rep_len(prefer_left, n)
  shifts <- c(0, as.vector(rbind(seq_len(8L), -seq_len(8L))))
  groups <- label_groups(x, y, width, height, gap)
  for (group in groups[order(-vapply(groups, function(g) max(y[g]), 0))]) {
    group <- group[order(-y[group], x[group])]
    step <- max(height[group])
    taken <- rbind(hard, marks[-group, , drop = FALSE], placed[!is.na(placed[, 1L]), , drop = FALSE])
    best <- list(cost = Inf)
    for (shift in shifts) for (side in if (prefer_left[group[1L]]) c(-1, 1) else c(1, -1)) {
      ax <- if (side > 0) max(x[group] + gap[group]) else min(x[group] - gap[group])
      ay <- mean(y[group]) + step * ((length(group) + 1) / 2 - seq_along(group) + shift)
      boxes <- cbind(if (side > 0) ax else ax - width[group], ay - step / 2,
                     if (side > 0) ax + width[group] else ax, ay + step / 2)
      cost <- 0.5 * abs(shift)
      for (k in seq_along(group))
        cost <- cost + 1e6 * outside_share(boxes[k, ], frame) + 1e3 * covered_share(boxes[k, ], taken) +
          0.02 * points_inside(boxes[k, ], soft)
      if (cost < best$cost) best <- list(cost = cost, boxes = boxes, ax = ax, ay = ay, side = side)
    }
    placed[group, ] <- best$boxes
    anchors$x[group] <- best$ax
    anchors$y[group] <- best$ay
    anchors$adj[group] <- if (best$side > 0) 0 else 1
    anchors$leader[group] <- abs(best$ay - y[group]) > height[group] / 2 |
      abs(best$ax - x[group]) > 1.5 * gap[group]
  }
  cbind(anchors, placed)
}

# Groups (lists of indices) of labels whose boxes, each to the right of its
# point, would overlap or come within a line of each other, directly or
# through others: their points are too close for labels of their own.
label_groups <- function(x, y, width, height, gap) {
  n <- length(x)
  group <- seq_len(n)
  boxes <- cbind(x + gap, y - height, x + gap + width, y + height)
  for (i in seq_len(n)) for (j in seq_len(n)) {
    if (i < j && boxes_overlap(boxes[i, ], boxes[j, ])) group[group == group[j]] <- group[i]
  }
  unname(split(seq_len(n), group))
}

boxes_overlap <- function(a, b) a[1L] < b[3L] && b[1L] < a[3L] && a[2L] < b[4L] && b[2L] < a[4L]

# Around each point marker as drawn at cex: the marks other labels keep clear of.
mark_boxes <- function(x, y, cex) {
  half_width <- 0.4 * graphics::strwidth("M", cex = cex)
  half_height <- 0.4 * graphics::strheight("M", cex = cex)
  cbind(x - half_width, y - half_height, x + half_width, y + half_height)
}

# The share of a box's area outside the frame.
outside_share <- function(box, usr) {
  inside <- max(0, min(box[3L], usr[2L]) - max(box[1L], usr[1L])) *
    max(0, min(box[4L], usr[4L]) - max(box[2L], usr[3L]))
  1 - inside / ((box[3L] - box[1L]) * (box[4L] - box[2L]))
}

# The summed areas of the boxes that a box covers, as a share of its own.
covered_share <- function(box, boxes) {
  if (nrow(boxes) == 0L) return(0)
  widths <- pmax(0, pmin(box[3L], boxes[, 3L]) - pmax(box[1L], boxes[, 1L]))
  heights <- pmax(0, pmin(box[4L], boxes[, 4L]) - pmax(box[2L], boxes[, 2L]))
  sum(widths * heights) / ((box[3L] - box[1L]) * (box[4L] - box[2L]))
}

points_inside <- function(box, points) {
  sum(points[, 1L] > box[1L] & points[, 1L] < box[3L] & points[, 2L] > box[2L] & points[, 2L] < box[4L])
}

# The cross of no confounding as plot() draws it, as a box.
cross_box <- function(x, y) {
  half_width <- 0.6 * graphics::strwidth("M", cex = 1.8)
  half_height <- 0.6 * graphics::strheight("M", cex = 1.8)
  c(x - half_width, y - half_height, x + half_width, y + half_height)
}
