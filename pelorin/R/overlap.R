# The overlap of the treated and the controls: every observation's estimated
# propensity, and the covered observations that lie where the other arm has
# little support.
#
# The propensity is the probit of the treatment on the covariates, without U:
# the fit the benchmarks use. Support is judged by the posterior-sd rule of
# Hill and Su (2013, Annals of Applied Statistics 7, 1386-1420): a BART fit of
# the outcome on the covariates and the treatment predicts each covered
# observation under the arm it did not receive. Where that arm has data
# nearby, the counterfactual's posterior sd is like the posterior sds of the
# fits of that arm's own observations; where it has none, the sd grows. An
# observation is flagged when its counterfactual's posterior sd exceeds the
# largest posterior sd of the other arm's own fits by more than one standard
# deviation of those sds (their "1 sd" rule). A weighted analysis fits it
# with the case weights, and takes that sd with them.

# The outcome fit behind the rule: enough draws for posterior sds, and a
# quarter of the work of wendle's defaults. Its draws of the training and
# the test fits are kept whole, so at large n fewer are taken, each matrix
# holding at most draw.values numbers (64 MB), but never fewer than 40.
overlap_fit_settings <- list(ntree = 100L, ndpost = 250L, nskip = 200L, draw.values = 2^23, min.ndpost = 40L)

overlap_draws <- function(n) {
  settings <- overlap_fit_settings
  as.integer(max(settings$min.ndpost, min(settings$ndpost, settings$draw.values %/% n)))
}

# summary() reports the flagged observations from this share of the covered
# ones on.
overlap_noticeable_share <- 0.05

# The check for an analysis: the propensities (covariate_strengths()$scale),
# which observations the estimand covers, the posterior sds, each arm's limit
# and which covered observations are flagged. The fit draws from R's
# generator, whose state is put back afterwards, so that the analysis draws
# what it would without the check.
overlap_check <- function(design, estimand, propensity) {
  z <- design$z
  covered <- covered_observations(estimand, z)
  fit <- with_seed_kept(wendle::bart(
    cbind(design$x, z = z), design$y, cbind(design$x, z = 1 - z)[covered, , drop = FALSE],
    ntree = overlap_fit_settings$ntree, ndpost = overlap_draws(length(z)),
    nskip = overlap_fit_settings$nskip, nthread = 1L, progress = FALSE, weights = design$weights))
  # A binary outcome's fits are compared as risks.
  scale <- if (identical(design$outcome.kind, "binary")) stats::pnorm else identity
  factual.sd <- posterior_sds(fit$yhat.train, scale)
  counterfactual.sd <- rep(NA_real_, length(z))
  counterfactual.sd[covered] <- posterior_sds(fit$yhat.test, scale)
  # The fit's draws are the largest objects an analysis makes before its
  # chains; R would not reclaim them while the chains run.
  rm(fit)
  invisible(gc(verbose = FALSE))
  limit <- vapply(c(control = 0, treated = 1), function(arm) {
    own <- z == arm
    max(factual.sd[own]) + if (sum(own) > 1L) weighted_sd(factual.sd[own], design$weights[own]) else 0
  }, 0)
  flagged <- covered & counterfactual.sd > limit[2L - z]
  flagged[is.na(flagged)] <- FALSE
  list(propensity = as.vector(propensity), treated = z == 1, covered = covered, flagged = flagged,
       factual.sd = factual.sd, counterfactual.sd = counterfactual.sd, limit = limit, discarded = FALSE)
}

# The posterior sd of each column of a draws-by-observations matrix, after
# scale. A block of columns at a time, so that the centred copies stay small
# beside the draws.
posterior_sds <- function(draws, scale = identity, block = max(1L, 2^20 %/% nrow(draws))) {
  sds <- numeric(ncol(draws))
  for (first in seq_len(ceiling(ncol(draws) / block)) * block - block + 1L) {
    columns <- first:min(ncol(draws), first + block - 1L)
    values <- scale(draws[, columns, drop = FALSE])
    centred <- values - rep(colMeans(values), each = nrow(values))
    sds[columns] <- sqrt(colSums(centred^2) / (nrow(values) - 1L))
  }
  sds
}

# discard = TRUE: the flagged observations leave the estimand (they stay in
# the outcome and treatment fits, which inform the others' predictions).
discard_unsupported <- function(overlap, estimand) {
  if (!any(overlap$covered & !overlap$flagged))
    stop_input(sprintf("every observation the %s covers lies where the other arm has little support, so discard = TRUE leaves none",
                       estimand))
  overlap$discarded <- TRUE
  overlap
}

# The weights of the covered observations in the estimand: none when all
# count equally, else their case weights, and 0 for the discarded ones.
covered_weights <- function(overlap, weights = NULL) {
  kept <- if (!is.null(overlap) && overlap$discarded) as.double(!overlap$flagged[overlap$covered])
  if (is.null(weights)) return(kept)
  covered <- weights[overlap$covered]
  if (is.null(kept)) covered else kept * covered
}

with_seed_kept <- function(expression) {
  if (!exists(".Random.seed", envir = globalenv())) stats::runif(1L)
  saved <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", saved, envir = globalenv()))
  expression
}

# The line of summary(): NULL when few covered observations are flagged and
# none were discarded.
overlap_line <- function(overlap, estimand) {
  if (is.null(overlap)) return(NULL)
  flagged <- sum(overlap$flagged)
  covered <- sum(overlap$covered)
  if (overlap$discarded)
    return(sprintf(paste("Overlap: %d of the %d observations the %s covers lie where the other arm has little support",
                         "and were left out of it (discard = TRUE); it averages the other %d"),
                   flagged, covered, estimand, covered - flagged))
  if (flagged == 0L || flagged / covered < overlap_noticeable_share) return(NULL)
  sprintf(paste("Overlap: %d of the %d observations the %s covers (%s%%) lie where the other arm has little support",
                "(posterior-sd rule of Hill and Su 2013); plot(fit, type = \"overlap\") shows them, and",
                "discard = TRUE leaves them out of the %s"),
          flagged, covered, estimand, format(signif(100 * flagged / covered, 2L)), estimand)
}

# plot(fit, type = "overlap"): the propensities of the two arms as mirrored
# histograms, the treated above the axis and the controls below, with the
# flagged observations of each arm shaded darker.
plot_overlap <- function(x, main = NULL, xlab = NULL, ylab = NULL, ...) {
  overlap <- x$overlap
  if (is.null(overlap))
    stop_input("this fit holds no overlap check; fit it again with this version of pelorin")
  breaks <- seq(0, 1, by = 0.025)
  count <- function(keep) graphics::hist(overlap$propensity[keep], breaks = breaks, plot = FALSE)$counts
  treated <- count(overlap$treated)
  control <- count(!overlap$treated)
  treated.flagged <- count(overlap$treated & overlap$flagged)
  control.flagged <- count(!overlap$treated & overlap$flagged)
  levels <- x$data$treatment.levels
  arm <- function(k) {
    role <- c("controls", "treated")[k]
    if (is.null(levels)) role else sprintf("%s: %s = %s", role, x$data$treatment, levels[k])
  }
  top <- max(1, treated, control)
  old <- graphics::par(mar = c(4.2, 4.5, 3, 1), mgp = c(2.6, 0.7, 0), cex.axis = 0.9)
  on.exit(graphics::par(old))
  graphics::plot.new()
  graphics::plot.window(c(0, 1), c(-top, top) * 1.15)
  left <- utils::head(breaks, -1L)
  right <- breaks[-1L]
  colours <- c(treated = "#D0855E", control = "#5E8FC0", flagged.treated = "#8A3B12", flagged.control = "#1E4C7A")
  graphics::rect(left, 0, right, treated, col = colours[["treated"]], border = "white")
  graphics::rect(left, 0, right, treated.flagged, col = colours[["flagged.treated"]], border = "white")
  graphics::rect(left, -control, right, 0, col = colours[["control"]], border = "white")
  graphics::rect(left, -control.flagged, right, 0, col = colours[["flagged.control"]], border = "white")
  graphics::abline(h = 0, col = "grey30")
  graphics::axis(1L)
  ticks <- pretty(c(-top, top))
  graphics::axis(2L, at = ticks, labels = abs(ticks), las = 1L)
  graphics::box()
  graphics::title(main = if (is.null(main)) sprintf("Overlap: estimated propensity of %s by arm", x$data$treatment) else main,
                  xlab = if (is.null(xlab)) sprintf("P(%s | covariates), probit without U", x$data$treatment) else xlab,
                  ylab = if (is.null(ylab)) "observations" else ylab)
  # Each arm's key in the corner of its own half where that arm is rarest;
  # only the arms the estimand covers can have flagged observations.
  key <- function(position, k, fills, other) {
    covered <- any(overlap$covered & overlap$treated == (k == 2L))
    flagged <- sum(overlap$flagged & overlap$treated == (k == 2L))
    labels <- c(sprintf("%s (%d)", arm(k), sum(overlap$treated == (k == 2L))),
                sprintf("little support among the %s (%d)%s", other, flagged,
                        if (overlap$discarded) ", left out" else ""))
    graphics::legend(position, inset = 0.02, bty = "n", cex = 0.85, fill = fills[c(TRUE, covered)],
                     legend = labels[c(TRUE, covered)])
  }
  key("topleft", 2L, colours[c("treated", "flagged.treated")], "controls")
  key("bottomright", 1L, colours[c("control", "flagged.control")], "treated")
  invisible(overlap)
}
