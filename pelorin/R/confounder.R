# What a binary confounder U of prevalence p with effects (zetaY, zetaZ) can
# be, read from the data: its partial R2 with the outcome, given the treatment
# and the covariates, and with the treatment's latent index, given the
# covariates; and the cells that no such U can produce.
#
# U enters the treatment's probit index as zetaZ U, independently of the
# covariates, so on the latent scale (error variance 1) it explains
# zetaZ^2 q of it, q = p (1 - p): R2.Z = zetaZ^2 q / (1 + zetaZ^2 q).
#
# In the outcome it adds zetaY U, but the treatment is known: what U adds to
# the outcome's variance given the treatment and the covariates is zetaY^2 V,
# V the mean over the observations of Var(U | Z, X) (weighted by the case
# weights in a weighted analysis). V is q at zetaZ = 0 and
# shrinks as zetaZ grows, because the treatment then tells U apart. That
# share is part of the residual variance s^2 of the outcome's regression
# without U, so R2.Y = zetaY^2 V / s^2, and a cell with zetaY^2 V >= s^2
# would explain more than all of the residual variance: no binary confounder
# of that prevalence can produce it. s is the residual sd of the least-squares
# fit of the outcome on the covariates and the treatment (RSS over its degrees
# of freedom): unbiased for the variance the model leaves, it is at least what
# the more flexible outcome model leaves wherever the linear one fits, so the
# bound it gives refuses no cell that a confounder could produce there, and it
# is the s that the benchmarks are measured with.
#
# A binary outcome is modelled on its probit's latent scale, whose error
# variance is 1 with U in the model: R2.Y = zetaY^2 V / (zetaY^2 V + 1), and
# there is no bound, as the latent scale rescales to hold any U.

# The scale of an analysis: s, q, and what V needs: each observation's
# propensity P(Z = 1 | X) from the probit of the treatment on the covariates,
# and its treatment, with the case weights (NULL for none) that V's mean is
# taken with.
confounder_scale <- function(residual.sd, prevalence, propensity, z, binary, weights = NULL) {
  list(residual.sd = residual.sd, variance.U = prevalence * (1 - prevalence), prevalence = prevalence,
       propensity = as.double(propensity), treated = z == 1, binary = binary, weights = weights)
}

# V at each zetaZ: with the probit's index g_i shifted so that U of effect
# zetaZ keeps every observation's propensity e_i,
# p Phi(g_i + zetaZ) + (1 - p) Phi(g_i) = e_i, U's probability given the
# observed treatment is p Phi(g_i + zetaZ) / e_i for the treated and
# p (1 - Phi(g_i + zetaZ)) / (1 - e_i) for the controls. A scale without
# propensities (of an analysis saved before they were kept) gives q.
variance_given_treatment <- function(zetaZ, scale) {
  if (is.null(scale$propensity)) return(rep(scale$variance.U, length(zetaZ)))
  p <- scale$prevalence
  e <- pmin(pmax(scale$propensity, 1e-12), 1 - 1e-12)
  vapply(zetaZ, function(zeta) {
    if (zeta == 0) return(scale$variance.U)
    # Phi(g) <= e <= Phi(g + zeta) for zeta > 0 (the other way round below 0)
    # brackets g. Newton's steps, with a bisection wherever one would leave
    # the bracket, which shrinks at every step.
    lower <- stats::qnorm(e) - max(zeta, 0)
    upper <- stats::qnorm(e) + max(-zeta, 0)
    g <- (lower + upper) / 2
    for (step in 1:20) {
      excess <- p * stats::pnorm(g + zeta) + (1 - p) * stats::pnorm(g) - e
      high <- excess > 0
      upper[high] <- g[high]
      lower[!high] <- g[!high]
      newton <- g - excess / (p * stats::dnorm(g + zeta) + (1 - p) * stats::dnorm(g))
      g <- ifelse(is.finite(newton) & newton > lower & newton < upper, newton, (lower + upper) / 2)
    }
    treated_if_u <- stats::pnorm(g + zeta)
    u <- ifelse(scale$treated, p * treated_if_u / e, p * (1 - treated_if_u) / (1 - e))
    weighted_mean(u * (1 - u), scale$weights)
  }, 0)
}

# The partial R2 of the confounder of each cell (zetaY, zetaZ taken in pairs).
# An outcome R2 of 1 or more marks a cell that no binary confounder can be.
confounder_r2 <- function(zetaY, zetaZ, scale) {
  variance <- variance_given_treatment(zetaZ, scale)
  explained <- zetaY^2 * variance
  q <- scale$variance.U
  list(outcome = if (isTRUE(scale$binary)) explained / (explained + 1) else explained / scale$residual.sd^2,
       treatment = zetaZ^2 * q / (1 + zetaZ^2 * q))
}

# The confounder with the given partial R2, in the grid's units: the inverse
# of confounder_r2().
confounder_coordinates <- function(r2.outcome, r2.treatment, scale, sign = 1) {
  zetaZ <- sqrt(r2.treatment / (1 - r2.treatment) / scale$variance.U)
  variance <- variance_given_treatment(ifelse(is.finite(zetaZ), zetaZ, 0), scale)
  explained <- if (isTRUE(scale$binary)) r2.outcome / (1 - r2.outcome) else r2.outcome * scale$residual.sd^2
  list(zetaY = sign * sqrt(explained / variance), zetaZ = zetaZ)
}

# The largest |zetaY| a binary confounder can have at each zetaZ: Inf for a
# binary outcome, and for a scale that does not know the propensities (an
# analysis saved before they were kept), whose cells are left as they were.
zetaY_bound <- function(zetaZ, scale) {
  if (is.null(scale$propensity) || isTRUE(scale$binary)) return(rep(Inf, length(zetaZ)))
  scale$residual.sd / sqrt(variance_given_treatment(zetaZ, scale))
}

# The default grid stays within this share of the bound. Near the bound U
# must take up nearly all the residual variance, the outcome model's error
# sd heads for zero and its chains hold to the units U sits on. Where the
# outcome is far from linear the trees leave less residual variance than the
# linear fit the bound is read from, and the sampler feels the bound sooner:
# on a simulated outcome with a quadratic term, the smallest bulk ESS of four
# seeds at zetaZ = 0 falls from about 700 at half the bound to about 200 at
# 70% of it and below 80 at 80% (bench/bound_margin.R), while on birthwt it
# stays above 500.
bound_margin <- 0.7

# Whether each cell of the grid (zetaY varying fastest) is one a binary
# confounder can produce.
cells_feasible <- function(object) {
  bound <- zetaY_bound(object$zetaZ, object$confounding$scale)
  as.vector(outer(abs(object$zetaY), bound, "<"))
}
