# The observed covariates as benchmarks, on the confounder's own scale. Each
# covariate, or each factor or other term as one group of its columns, is
# matched by the binary U that explains as much of the outcome and of the
# treatment as the covariate does given the others:
#
#   outcome:   R2.Y = (RSS without the term - RSS) / RSS without the term, in the
#              linear regression of the outcome on the covariates and the
#              treatment (for one column, t^2 / (t^2 + df));
#   treatment: on the probit's latent scale, where the error has variance 1,
#              the term's part of the linear index, freed of the other
#              covariates, has variance v and R2.Z = v / (1 + v);
#
# and U's coordinates are those whose partial R2 (confounder_r2(), in
# confounder.R) are these.
#
# zetaZ is taken positive, and zetaY carries the sign of the bias that leaving
# the term out of the regression causes, so that the grid's estimate at the
# benchmark moves as adjusting for such a confounder would move it.
#
# A binary outcome is measured as the treatment is, on the latent scale of its
# probit regression on the covariates and the treatment: R2.Y = v / (1 + v),
# v the variance of the term's part of the index freed of the other covariates
# and the treatment, and s = 1.

# The strengths of every term, and the treatment's coefficient in the linear
# regression (which the default grid uses).
covariate_strengths <- function(design, confounder.prob) {
  x <- design$x
  binary <- identical(design$outcome.kind, "binary")
  outcome_fit <- if (binary) probit_outcome_fit else linear_fit
  weights <- design$weights
  full <- outcome_fit(cbind(1, x, design$z), design$y, weights)
  residual.sd <- if (binary) 1 else sqrt(full$rss / full$df) * design$outcome.sd / design$zetaY.unit
  coefficients <- probit_coefficients(cbind(1, x), design$z, weights)
  coefficients[is.na(coefficients)] <- 0
  index <- coefficients[-1L]
  scale <- confounder_scale(residual.sd, confounder.prob, stats::pnorm(cbind(1, x) %*% coefficients), design$z,
                            binary, weights)
  terms <- unique(design$terms)
  rows <- lapply(terms, function(term) {
    inside <- design$terms == term
    others <- cbind(1, x[, !inside, drop = FALSE])
    reduced <- outcome_fit(cbind(others, design$z), design$y, weights)
    explained <- mean_square_residual(others, x[, inside, drop = FALSE] %*% index[inside], weights)
    r2.outcome <- if (binary) latent_r2(full$coefficients[1L + which(inside)], x[, inside, drop = FALSE],
                                        cbind(others, design$z), weights)
                  else max(0, (reduced$rss - full$rss) / reduced$rss)
    data.frame(covariate = term, r2.outcome = r2.outcome,
               r2.treatment = explained / (1 + explained), bias = reduced$effect - full$effect,
               stringsAsFactors = FALSE)
  })
  table <- do.call(rbind, c(list(empty_strengths()), rows))
  bias_sign <- ifelse(table$bias < 0, -1, 1)
  coordinates <- confounder_coordinates(table$r2.outcome, table$r2.treatment, scale, bias_sign)
  table$zetaY <- coordinates$zetaY
  table$zetaZ <- coordinates$zetaZ
  table$direction <- ifelse(sign(table$bias) == -sign(full$effect), "strengthens", "weakens")
  table$strength <- sqrt(table$r2.outcome * table$r2.treatment)
  table$bias <- NULL
  rownames(table) <- NULL
  list(table = table, scale = scale,
       treatment.effect = list(estimate = full$effect, se = full$effect.se))
}

empty_strengths <- function() {
  data.frame(covariate = character(), r2.outcome = double(), r2.treatment = double(), bias = double(),
             stringsAsFactors = FALSE)
}

# The benchmarks placed on the grid: the named terms (by default the three
# strongest, strength being the geometric mean of the two partial R2, which
# the bias a confounder causes grows with) at each multiple of their partial
# R2. A multiple at which a partial R2 would reach 1, or that lies beyond the
# grid's limits, cannot be placed and is reported as dropped.
benchmark_table <- function(strengths, benchmark, multiples, limits) {
  covariates <- strengths$table
  chosen <- choose_benchmarks(covariates, benchmark)
  rows <- lapply(chosen, function(term) {
    row <- covariates[covariates$covariate == term, ]
    sign <- if (row$zetaY < 0) -1 else 1
    r2.outcome <- multiples * row$r2.outcome
    r2.treatment <- multiples * row$r2.treatment
    # Where a multiple would reach a partial R2 of 1 there is no such U.
    possible <- r2.outcome < 1 & r2.treatment < 1
    coordinates <- confounder_coordinates(ifelse(possible, r2.outcome, NA), ifelse(possible, r2.treatment, NA),
                                          strengths$scale, sign)
    data.frame(covariate = term, multiple = multiples, r2.outcome = r2.outcome, r2.treatment = r2.treatment,
               zetaY = coordinates$zetaY, zetaZ = coordinates$zetaZ, direction = row$direction,
               stringsAsFactors = FALSE)
  })
  table <- do.call(rbind, c(list(data.frame(covariate = character(), multiple = double(), r2.outcome = double(),
                                            r2.treatment = double(), zetaY = double(), zetaZ = double(),
                                            direction = character(), stringsAsFactors = FALSE)), rows))
  placeable <- table$r2.outcome < 1 & table$r2.treatment < 1 & is.finite(table$zetaY) &
    abs(table$zetaY) <= limits$zetaY & table$zetaZ <= limits$zetaZ
  placeable[is.na(placeable)] <- FALSE
  dropped <- table[!placeable, c("covariate", "multiple"), drop = FALSE]
  table <- table[placeable, , drop = FALSE]
  rownames(table) <- NULL
  rownames(dropped) <- NULL
  list(table = table, dropped = dropped)
}

choose_benchmarks <- function(covariates, benchmark) {
  if (is.null(benchmark)) {
    ranked <- covariates$covariate[order(-covariates$strength)]
    return(utils::head(ranked[covariates$strength[order(-covariates$strength)] > 0], 3L))
  }
  if (isFALSE(benchmark)) return(character())
  if (!is.character(benchmark) || anyNA(benchmark))
    stop_input("'benchmark' must name covariates of the formula, as in benchmark = c(\"ht\", \"ui\"), or be FALSE")
  # A name that is not syntactic ("my age") may be given with or without the
  # backticks that its term carries.
  plain <- function(names) gsub("^`|`$", "", names)
  known <- covariates$covariate[match(plain(benchmark), plain(covariates$covariate))]
  benchmark <- ifelse(is.na(known), benchmark, known)
  unknown <- setdiff(benchmark, covariates$covariate)
  if (length(unknown) > 0L)
    stop_input(sprintf("'benchmark' names %s not among the formula's covariates: %s; they are: %s",
                       if (length(unknown) == 1L) "a term" else "terms", paste(unknown, collapse = ", "),
                       if (nrow(covariates) > 0L) paste(covariates$covariate, collapse = ", ") else "none"))
  unique(benchmark)
}

check_multiples <- function(multiples) {
  if (!is.numeric(multiples) || length(multiples) == 0L || any(!is.finite(multiples)) || any(multiples <= 0))
    stop_input("'multiples' must be positive finite numbers, as in multiples = 1:3")
  sort(unique(as.double(multiples)))
}

# The residual sum of squares and degrees of freedom of a (weighted)
# least-squares fit, and the last column's coefficient with its standard
# error. Weights count copies, so the degrees of freedom are their sum less
# the rank.
linear_fit <- function(x, y, weights = NULL) {
  root <- root_weights(weights)
  qr <- qr(root * x)
  y <- root * y
  rss <- sum(qr.resid(qr, y)^2)
  df <- (if (is.null(weights)) length(y) else sum(weights)) - qr$rank
  last <- ncol(x)
  effect <- qr.coef(qr, y)[last]
  effect.se <- NA_real_
  if (df > 0 && !is.na(effect)) {
    kept <- qr$pivot[seq_len(qr$rank)]
    unscaled <- chol2inv(qr.R(qr)[seq_len(qr$rank), seq_len(qr$rank), drop = FALSE])
    effect.se <- sqrt(unscaled[match(last, kept), match(last, kept)] * rss / df)
  }
  list(rss = rss, df = df, effect = unname(effect), effect.se = effect.se)
}

# Fractional weights are no counts of trials, which the binomial family
# warns of; the quasi-binomial's fit is the same.
probit_coefficients <- function(x, z, weights = NULL) {
  fit <- withCallingHandlers(
    stats::glm.fit(x, z, weights = weights, family = probit_family(weights)),
    warning = function(w) {
      warning("the probit of the treatment on the covariates (for the benchmarks): ", conditionMessage(w),
              call. = FALSE)
      invokeRestart("muffleWarning")
    })
  unname(fit$coefficients)
}

probit_family <- function(weights) {
  if (is.null(weights) || all(weights == round(weights))) stats::binomial(link = "probit")
  else stats::quasibinomial(link = "probit")
}

# The weighted mean of the squared residuals of v's least-squares fit on x.
mean_square_residual <- function(x, v, weights = NULL) {
  if (is.null(weights)) return(mean(qr.resid(qr(x), v)^2))
  root <- sqrt(weights)
  sum(qr.resid(qr(root * x), root * v)^2) / sum(weights)
}
