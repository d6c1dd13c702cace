# Where the conclusion changes. Both the summary and the plot read these
# surfaces, so the contours drawn are the thresholds reported.
#
# Each surface is a zetaY by zetaZ matrix that is positive where the
# conclusion at the reference cell (the one nearest no confounding) still
# holds: the estimate times its sign there; and, when the interval there
# excludes zero, the bound nearer zero (the lower one for a positive estimate)
# times that sign, or, when it contains zero, the distance of the nearer bound
# beyond zero (positive while the interval still contains zero). On a ratio
# scale no effect is a ratio of 1, and everything is measured from 1 instead.
conclusion_surfaces <- function(object, level) {
  table <- cells_table(object, level)
  null <- null_value(object)
  estimate <- table$estimate - null
  lower <- table$lower - null
  upper <- table$upper - null
  shape <- c(length(object$zetaY), length(object$zetaZ))
  reference <- reference_cell(object)
  direction <- if (estimate[reference] < 0) -1 else 1
  significant <- lower[reference] > 0 || upper[reference] < 0
  bound <- if (!significant) pmin(upper, -lower) else if (direction > 0) lower else -upper
  list(estimate = matrix(direction * estimate, shape[1L], shape[2L]),
       significance = matrix(bound, shape[1L], shape[2L]),
       feasible = matrix(cells_feasible(object), shape[1L], shape[2L]),
       direction = direction, significant = significant, reference = reference,
       reference.row = (reference - 1L) %% shape[1L] + 1L)
}

# A surface without the cells that no binary confounder can be (NA there), so
# that no threshold or contour is read from them. zetaZ by zetaY when
# transposed, as the plots hold their matrices.
within_bound <- function(surface, surfaces, transposed = FALSE) {
  feasible <- if (transposed) t(surfaces$feasible) else surfaces$feasible
  surface[!feasible] <- NA
  surface
}

# For every zetaZ column, the zetaY nearest the reference row at which the
# surface first falls to zero or below, interpolated linearly between the grid
# rows as contour lines are; NA where it never does within the grid or before
# a cell that is NA (beyond the bound).
column_thresholds <- function(surface, zetaY, reference_row) {
  apply(surface, 2L, first_crossing, zetaY = zetaY, start = reference_row)
}

first_crossing <- function(values, zetaY, start) {
  candidates <- crossings(values, zetaY, start)
  if (all(is.na(candidates))) return(NA_real_)
  candidates[which.min(abs(candidates - zetaY[start]))]
}

# The first crossing upwards and downwards from the start row (both the start
# row itself when the surface is at or below zero there).
crossings <- function(values, zetaY, start) {
  if (is.na(values[start])) return(c(up = NA_real_, down = NA_real_))
  if (values[start] <= 0) return(c(up = zetaY[start], down = zetaY[start]))
  walk <- function(step) {
    i <- start
    while (i + step >= 1L && i + step <= length(values)) {
      j <- i + step
      if (is.na(values[j])) return(NA_real_)
      if (values[j] <= 0) return(zetaY[i] + (zetaY[j] - zetaY[i]) * values[i] / (values[i] - values[j]))
      i <- j
    }
    NA_real_
  }
  c(up = walk(1L), down = walk(-1L))
}

# With a confounder probability of one half, (zetaY, 0) and (-zetaY, 0)
# describe the same confounder with U recoded, so the column at zetaZ = 0 is
# symmetric: its thresholds are -t and +t, and which of the two noisy
# crossings lies nearer zero is chance. There the threshold is the mean
# distance of both crossings from zero, on the side where the next column
# crosses. Returns the columns' thresholds, and which were so pooled.
symmetric_thresholds <- function(thresholds, surface, object, reference_row) {
  pooled <- rep(FALSE, length(thresholds))
  if (!isTRUE(object$settings$confounder.prob == 0.5)) return(list(values = thresholds, pooled = pooled))
  for (j in which(object$zetaZ == 0)) {
    both <- crossings(surface[, j], object$zetaY, reference_row)
    if (anyNA(both) || both[["up"]] == both[["down"]]) next
    others <- thresholds[-j][is.finite(thresholds[-j])]
    side <- if (length(others) > 0L) sign(others[which.min(abs(object$zetaZ[-j][is.finite(thresholds[-j])]))])
            else sign(thresholds[j])
    if (side == 0) side <- sign(thresholds[j])
    thresholds[j] <- side * mean(abs(both))
    pooled[j] <- TRUE
  }
  list(values = thresholds, pooled = pooled)
}

# The thresholds per column, and the weakest of them: the one whose larger
# partial R2, with the outcome or with the treatment, is smallest, so that
# both parameters are measured on the same scale.
conclusion_thresholds <- function(object, level) {
  surfaces <- conclusion_surfaces(object, level)
  at <- function(surface) {
    surface <- within_bound(surface, surfaces)
    symmetric_thresholds(column_thresholds(surface, object$zetaY, surfaces$reference.row), surface, object,
                         surfaces$reference.row)$values
  }
  columns <- data.frame(zetaZ = object$zetaZ, significance = at(surfaces$significance),
                        zero = at(surfaces$estimate))
  # Not reached in a column that reaches the bound: beyond what a binary
  # confounder of this prevalence can do there.
  bounded <- colSums(!surfaces$feasible) > 0L
  columns$significance.beyond.bound <- is.na(columns$significance) & bounded
  columns$zero.beyond.bound <- is.na(columns$zero) & bounded
  weakest <- function(values) {
    r2 <- confounder_r2(values, object$zetaZ, object$confounding$scale)
    distance <- pmax(r2$outcome, r2$treatment)
    if (all(is.na(distance))) return(c(zetaY = NA_real_, zetaZ = NA_real_))
    best <- which.min(distance)
    c(zetaY = values[best], zetaZ = object$zetaZ[best])
  }
  list(columns = columns, significance = weakest(columns$significance), zero = weakest(columns$zero),
       surfaces = surfaces)
}
