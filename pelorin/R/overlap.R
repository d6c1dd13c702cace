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
# with the case weights, takes that sd with them, and counts each observation
# as its weight in the plot's histograms and in the share summary() reports.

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
# which observations the estimand covers, the posterior sds, each arm's limit,
# which covered observations are flagged and the case weights (NULL for none). The fit draws from R's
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
       factual.sd = factual.sd, counterfactual.sd = counterfactual.sd, limit = limit, discarded = FALSE,
       weights = design$weights)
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

# How much of the data the observations in keep are: their number, or the
# sum of their weights.
overlap_amount <- function(overlap, keep) {
  if (is.null(overlap$weights)) sum(keep) else sum(overlap$weights[keep])
}

# The line of summary(): NULL when few covered observations are flagged and
# none were discarded. Its share is of the covered observations' weight in a
# weighted analysis, which the line then says.
overlap_line <- function(overlap, estimand) {
  if (is.null(overlap)) return(NULL)
  flagged <- sum(overlap$flagged)
  covered <- sum(overlap$covered)
  share <- overlap_amount(overlap, overlap$flagged) / overlap_amount(overlap, overlap$covered)
  percent <- paste0(format(signif(100 * share, 2L)), "%")
  what <- if (is.null(overlap$weights)) sprintf(" (%s)", percent) else sprintf(", %s of their weight,", percent)
  if (overlap$discarded)
    return(sprintf(paste("Overlap: %d of the %d observations the %s covers%s lie where the other arm has little",
                         "support and were left out of it (discard = TRUE); it averages the other %d"),
                   flagged, covered, estimand, if (is.null(overlap$weights)) "" else what, covered - flagged))
  if (flagged == 0L || share < overlap_noticeable_share) return(NULL)
  sprintf(paste("Overlap: %d of the %d observations the %s covers%s lie where the other arm has little support",
                "(posterior-sd rule of Hill and Su 2013); plot(fit, type = \"overlap\") shows them, and",
                "discard = TRUE leaves them out of the %s"),
          flagged, covered, estimand, what, estimand)
}

# The heights of the overlap plot's histograms over breaks: each arm's
# observations by propensity, all of them and the flagged ones, counted by
# their weights in a weighted analysis. The bins are hist()'s, closed on the
# right and the first also on the left.
overlap_heights <- function(overlap, breaks = seq(0, 1, by = 0.025)) {
  bins <- factor(findInterval(overlap$propensity, breaks, rightmost.closed = TRUE, left.open = TRUE),
                 levels = seq_len(length(breaks) - 1L))
  amounts <- if (is.null(overlap$weights)) rep(1, length(bins)) else overlap$weights
  height <- function(keep) as.vector(tapply(amounts[keep], bins[keep], sum, default = 0))
  treated <- overlap$treated
  list(treated = height(treated), control = height(!treated), treated.flagged = height(treated & overlap$flagged),
       control.flagged = height(!treated & overlap$flagged))
}

# plot(fit, type = "overlap"): the propensities of the two arms as mirrored
# histograms, the treated above the axis and the controls below, with the
# flagged observations of each arm shaded darker.
plot_overlap <- function(x, main = NULL, xlab = NULL, ylab = NULL, ...) {
  overlap <- x$overlap
  if (is.null(overlap))
    stop_input("this fit holds no overlap check; fit it again with this version of pelorin")
  breaks <- seq(0, 1, by = 0.025)
  heights <- overlap_heights(overlap, breaks)
  treated <- heights$treated
  control <- heights$control
  levels <- x$data$treatment.levels
  arm <- function(k) {
    role <- c("controls", "treated")[k]
    if (is.null(levels)) role else sprintf("%s: %s = %s", role, x$data$treatment, levels[k])
  }
  top <- max(treated, control)
  old <- graphics::par(mar = c(4.2, 4.5, 3, 1), mgp = c(2.6, 0.7, 0), cex.axis = 0.9)
  on.exit(graphics::par(old))
  graphics::plot.new()
  graphics::plot.window(c(0, 1), c(-top, top) * 1.15)
  left <- utils::head(breaks, -1L)
  right <- breaks[-1L]
  colours <- c(treated = "#D0855E", control = "#5E8FC0", flagged.treated = "#8A3B12", flagged.control = "#1E4C7A")
  graphics::rect(left, 0, right, treated, col = colours[["treated"]], border = "white")
  graphics::rect(left, 0, right, heights$treated.flagged, col = colours[["flagged.treated"]], border = "white")
  graphics::rect(left, -control, right, 0, col = colours[["control"]], border = "white")
  graphics::rect(left, -heights$control.flagged, right, 0, col = colours[["flagged.control"]], border = "white")
  graphics::abline(h = 0, col = "grey30")
  graphics::axis(1L)
  ticks <- pretty(c(-top, top))
  graphics::axis(2L, at = ticks, labels = abs(ticks), las = 1L)
  graphics::box()
  graphics::title(main = if (is.null(main)) sprintf("Overlap: estimated propensity of %s by arm", x$data$treatment) else main,
                  xlab = if (is.null(xlab)) sprintf("P(%s | covariates), probit without U", x$data$treatment) else xlab,
                  ylab = if (!is.null(ylab)) ylab else if (is.null(overlap$weights)) "observations"
                         else "observations, by weight")
  # Each arm's key in the corner of its own half where that arm is rarest;
  # only the arms the estimand covers can have flagged observations.
  key <- function(position, k, fills, other) {
    own <- overlap$treated == (k == 2L)
    covered <- any(overlap$covered & own)
    amount <- function(keep) format_total(overlap_amount(overlap, keep))
    labels <- c(sprintf("%s (%s)", arm(k), amount(own)),
                sprintf("little support among the %s (%s)%s", other, amount(overlap$flagged & own),
                        if (overlap$discarded) ", left out" else ""))
    graphics::legend(position, inset = 0.02, bty = "n", cex = 0.85, fill = fills[c(TRUE, covered)],
                     legend = labels[c(TRUE, covered)])
  }
  key("topleft", 2L, colours[c("treated", "flagged.treated")], "controls")
  key("bottomright", 1L, colours[c("control", "flagged.control")], "treated")
  invisible(overlap)
}
