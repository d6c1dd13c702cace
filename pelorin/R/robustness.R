# One number for how robust the conclusion is: the weakest confounder on the
# diagonal, where U's partial R2 with the outcome equals its partial R2 with
# the treatment (on the probit's latent scale), that makes the interval
# contain zero, and the one that takes the estimate to zero.
#
# The diagonal is the curve t -> (zetaY(t), zetaZ = t) along which both
# partial R2 (confounder_r2()) are r(t) = t^2 q / (1 + t^2 q), zetaY taking
# the sign that moves the estimate towards zero. It is no straight line, as
# what U adds to the outcome given the treatment shrinks with zetaZ. The
# surfaces are interpolated bilinearly along it, between the sampled cells,
# as the plot's colours are, and it ends where it leaves the grid or where a
# cell it is interpolated from is one no binary confounder can be.

robustness_values <- function(object, surfaces, mcse = NULL) {
  scale <- object$confounding$scale
  rows <- c(interval = "interval contains 0", estimate = "estimate reaches 0")
  table <- data.frame(change = unname(rows), r2 = NA_real_, mc.error = NA_real_, zetaY = NA_real_,
                      zetaZ = NA_real_, multiple = NA_real_, reached = FALSE, grid.edge = NA_real_,
                      row.names = names(rows), stringsAsFactors = FALSE)
  path <- diagonal_path(object, surfaces$direction, scale)
  if (is.null(path)) return(structure(table, note = "the grid does not span the diagonal from no confounding"))
  strongest <- strongest_covariate(object$confounding$covariates)
  r2_at <- function(t) confounder_r2(0, t, scale)$treatment
  for (what in names(rows)) {
    surface <- if (what == "interval") surfaces$significance else surfaces$estimate
    if (what == "interval" && !surfaces$significant) {
      t <- 0
    } else {
      t <- path_crossing(surface, object$zetaY, object$zetaZ, path)
    }
    table[what, "grid.edge"] <- r2_at(path$end)
    if (is.na(t)) next
    table[what, c("r2", "zetaY", "zetaZ", "reached")] <- list(r2_at(t), path$zetaY(t), t, TRUE)
    table[what, "multiple"] <- if (is.null(strongest)) NA_real_ else r2_at(t) / strongest$strength
    if (!is.null(mcse) && t > 0) {
      spread <- if (what == "interval") mcse$significance else mcse$estimate
      shifted <- vapply(c(-1, 1), function(side) {
        path_crossing(surface + side * spread, object$zetaY, object$zetaZ, path)
      }, 0)
      shifted[is.na(shifted)] <- path$end
      table[what, "mc.error"] <- abs(diff(r2_at(shifted))) / 2
    }
  }
  structure(table, strongest = strongest$covariate)
}

# Monte Carlo standard errors of the surfaces' cells (a list of matrices
# estimate and significance, shaped like the grid), or NULL where they are
# not known.
surface_mcse <- function(object, surfaces, level) {
  cells <- cell_mcse(object, level)
  if (is.null(cells)) return(NULL)
  shape <- dim(surfaces$estimate)
  bound <- if (!surfaces$significant) pmax(cells$lower, cells$upper)
           else if (surfaces$direction > 0) cells$lower else cells$upper
  list(estimate = matrix(cells$estimate, shape[1L], shape[2L]),
       significance = matrix(bound, shape[1L], shape[2L]))
}

# cell_mcse(object, level), the cells' Monte Carlo errors, is in mixing.R.

# The diagonal as a curve t -> (zetaY(t), t), t from 0 to where it leaves the
# grid or reaches a cell no confounder can be; NULL when the grid does not
# hold no confounding or has a single row or column. zetaY(t) is
# interpolated from 41 points of the curve, on which it is smooth and
# monotone.
diagonal_path <- function(object, direction, scale) {
  zetaY <- object$zetaY
  zetaZ <- object$zetaZ
  if (length(zetaY) < 2L || length(zetaZ) < 2L || is.null(scale)) return(NULL)
  if (min(zetaY) > 0 || max(zetaY) < 0 || min(zetaZ) > 0 || max(zetaZ) < 0) return(NULL)
  r2 <- function(t) confounder_r2(0, t, scale)$treatment
  nodes <- seq(0, max(zetaZ), length.out = 41L)
  curve <- stats::splinefun(nodes, confounder_coordinates(r2(nodes), r2(nodes), scale, direction)$zetaY,
                            method = "monoH.FC")
  t <- seq(0, max(zetaZ), length.out = 1001L)
  y <- curve(t)
  feasible <- matrix(cells_feasible(object), length(zetaY))
  inside <- y >= min(zetaY) & y <= max(zetaY) & corners_feasible(feasible, zetaY, zetaZ, y, t)
  last <- if (all(inside)) length(t) else which(!inside)[1L] - 1L
  if (last < 1L) return(NULL)
  list(zetaY = curve, end = t[last])
}

# Whether all four cells that bilinear() reads at each point are feasible.
corners_feasible <- function(feasible, zetaY, zetaZ, y, z) {
  i <- pmax(pmin(findInterval(y, zetaY, rightmost.closed = TRUE), length(zetaY) - 1L), 1L)
  j <- pmax(pmin(findInterval(z, zetaZ, rightmost.closed = TRUE), length(zetaZ) - 1L), 1L)
  feasible[cbind(i, j)] & feasible[cbind(i + 1L, j)] & feasible[cbind(i, j + 1L)] & feasible[cbind(i + 1L, j + 1L)]
}

# The first t along the path at which the surface falls to zero or below: the
# first of fine steps that does, refined between it and the step before; NA
# if it never does on the grid.
path_crossing <- function(surface, zetaY, zetaZ, path, steps = 1000L) {
  along <- function(t) bilinear(surface, zetaY, zetaZ, path$zetaY(t), t)
  t <- seq(0, path$end, length.out = steps + 1L)
  values <- along(t)
  first <- which(values <= 0)[1L]
  if (is.na(first)) return(NA_real_)
  if (first == 1L) return(0)
  stats::uniroot(along, t[c(first - 1L, first)], f.lower = values[first - 1L], f.upper = values[first],
                 tol = 1e-12)$root
}

# A zetaY by zetaZ matrix interpolated bilinearly at the points (y, z).
bilinear <- function(surface, zetaY, zetaZ, y, z) {
  i <- pmin(findInterval(y, zetaY, rightmost.closed = TRUE), length(zetaY) - 1L)
  j <- pmin(findInterval(z, zetaZ, rightmost.closed = TRUE), length(zetaZ) - 1L)
  i <- pmax(i, 1L)
  j <- pmax(j, 1L)
  u <- (y - zetaY[i]) / (zetaY[i + 1L] - zetaY[i])
  v <- (z - zetaZ[j]) / (zetaZ[j + 1L] - zetaZ[j])
  n <- length(zetaY)
  at <- function(a, b) surface[a + (b - 1L) * n]
  (1 - u) * (1 - v) * at(i, j) + u * (1 - v) * at(i + 1L, j) + (1 - u) * v * at(i, j + 1L) +
    u * v * at(i + 1L, j + 1L)
}

strongest_covariate <- function(covariates) {
  if (is.null(covariates) || nrow(covariates) == 0L || !any(covariates$strength > 0)) return(NULL)
  covariates[which.max(covariates$strength), , drop = FALSE]
}
