# The sensitivity grid: zetaY (the confounder's effect on the outcome, in the
# grid's outcome unit) by zetaZ (its effect on the treatment, probit scale).

# A default grid grows to cover the points in cover (the benchmarks), within
# the limits and the bound (see confounder.R) of the analysis's scale.
analysis_grid <- function(zetaY, zetaZ, grid.dim, effect, design, cover = NULL, scale = NULL) {
  if (is.null(zetaY) || is.null(zetaZ)) {
    if (!is.numeric(grid.dim) || length(grid.dim) != 2L || any(!is.finite(grid.dim)) ||
        any(grid.dim != round(grid.dim)) || any(grid.dim < 2))
      stop_input("'grid.dim' must be two whole numbers of at least 2: the numbers of zetaY and zetaZ values")
    check_size_limit(grid.dim, "grid.dim")
  }
  limits <- grid_limits(design)
  zetaZ <- if (is.null(zetaZ)) default_zetaZ(grid.dim[2L], cover$zetaZ)
           else check_grid_values(zetaZ, "zetaZ", limits$zetaZ, "on the probit scale")
  zetaY <- if (is.null(zetaY)) default_zetaY(grid.dim[1L], effect, design, cover$zetaY, limits$zetaY,
                                             min(zetaY_bound(zetaZ, scale)))
           else check_grid_values(zetaY, "zetaY", limits$zetaY, limits$zetaY.unit)
  list(zetaY = zetaY, zetaZ = zetaZ)
}

# The strongest confounders a grid may hold. An effect on the outcome of 100
# standard deviations, or on the treatment's probit index of 10 (U alone then
# decides the treatment: its probabilities round to 0 or 1), is no plausible
# confounder, and far larger ones overflow the sampler's arithmetic.
max_zetaY_sd <- 100
max_zetaZ <- 10

grid_limits <- function(design) {
  # A binary outcome's zetaY moves its probit index, as zetaZ moves the treatment's.
  if (identical(design$outcome.kind, "binary"))
    return(list(zetaY = max_zetaZ, zetaZ = max_zetaZ, zetaY.unit = "on the probit scale"))
  list(zetaY = max_zetaY_sd * design$outcome.sd / design$zetaY.unit, zetaZ = max_zetaZ,
       zetaY.unit = sprintf("(%s standard deviations of the outcome)", max_zetaY_sd))
}

check_grid_values <- function(values, name, limit = Inf, unit = "") {
  if (!is.numeric(values) || length(values) == 0L || any(!is.finite(values)))
    stop_input(sprintf("'%s' must be a non-empty vector of finite numbers", name))
  if (length(values) > size_limit("grid.dim"))
    stop_input(sprintf("'%s' holds %d values, far beyond what an analysis needs; it may hold at most %d", name,
                       length(values), as.integer(size_limit("grid.dim"))))
  if (anyDuplicated(values))
    stop_input(sprintf("'%s' holds the same value more than once", name))
  if (any(abs(values) > limit))
    stop_input(sprintf("'%s' must lie between -%s and %s %s; %s is beyond any plausible confounder", name,
                       format(limit, digits = 3L), format(limit, digits = 3L), unit,
                       format(values[which.max(abs(values))], digits = 3L)))
  sort(as.double(values))
}

# Symmetric around zero and wide enough that the confounder can explain away
# the effect: at zetaZ = 2 a binary confounder with probability one half shifts
# the outcome by about 0.6 zetaY, so twice the effect's upper bound (in
# standard deviations of the outcome) reaches past the loss of significance.
# But no wider than the limit an explicit grid has, nor than bound_margin of
# the bound on |zetaY| (the smallest over the grid's zetaZ), so that every
# cell of a default grid is a confounder that can be, and one the sampler
# mixes at; a nice step where that allows one, else two significant digits.
default_zetaY <- function(size, effect, design, cover = NULL, limit = Inf, bound = Inf) {
  cap <- min(limit, bound_margin * bound)
  if (!(cap > 0))
    stop("the outcome's regression on the covariates and the treatment leaves no residual variance, ",
         "so no confounder can explain any of it", call. = FALSE)
  reach <- abs(effect$estimate) + 2 * if (is.finite(effect$se)) effect$se else abs(effect$estimate)
  half_width <- max(0.5, 2 * reach) * design$outcome.sd / design$zetaY.unit
  half_width <- max(half_width, abs(as.double(cover)))
  steps <- (size - 1) / 2
  step <- nice_ceiling(half_width / steps)
  if (!is.finite(step) || step * steps > cap) step <- signif_floor(cap / steps)
  step * seq(-steps, steps, length.out = size)
}

# value rounded down to two significant digits.
signif_floor <- function(value) {
  unit <- 10^(floor(log10(value)) - 1)
  floor(value / unit * (1 + 1e-12)) * unit
}

# Up to 2 on the probit scale (a confounder that moves the treatment's latent
# index by two standard deviations is already very strong), or further when a
# benchmark lies further. Negative zetaZ are
# left out because with a confounder probability of one half, (zetaY, zetaZ)
# and (-zetaY, -zetaZ) describe the same confounder with its coding reversed.
default_zetaZ <- function(size, cover = NULL) seq(0, max(2, nice_ceiling(max(0, as.double(cover)))), length.out = size)

# The smallest of 1, 2, 2.5, 5 times a power of ten that is at least value.
nice_ceiling <- function(value) {
  if (value <= 0) return(0)
  power <- 10^floor(log10(value))
  mantissas <- c(1, 2, 2.5, 5, 10)
  mantissas[which(mantissas * power >= value * (1 - 1e-12))[1L]] * power
}
