# The "pelorin" object: the draws of the estimand over the grid, on the
# outcome's own scale, with what is needed to read them. For a binary outcome
# the draws are risk differences.

# The interval level of the grid kept in every object: the default level of
# summary(), plot() and the tables, which then need not recompute it.
stored_grid_level <- 0.95

# confounding: the benchmarks placed on the grid (placed) and their cells'
# draws (draws, in the outcome's units; for a binary outcome also their risks),
# the ones that could not be placed (dropped), every covariate's strengths
# (covariates), and the scale that turns the grid's coordinates into partial
# R2 (scale).
# The rows of draws (of the grid and of the benchmarks) come from the chains:
# chains$chain gives each row's chain (1 to n.chain), in order within a chain;
# mu1 and mu0 are the arms' mean predictions, shaped like draws (for a binary
# outcome, the arms' mean risks). Without chains, there are no diagnostics.
# A fit with cells whose chains did not mix warns here, once.
new_pelorin <- function(draws, zetaY, zetaZ, confounding, call, settings, data, chains = NULL) {
  dim(draws) <- c(dim(draws)[1L], length(zetaY), length(zetaZ))
  object <- list(call = call, estimand = settings$estimand, zetaY = zetaY, zetaZ = zetaZ, draws = draws,
                 grid = NULL, benchmarks = NULL, settings = settings, data = data, confounding = confounding,
                 chains = chains)
  object$grid <- grid_table(object, stored_grid_level)
  object$benchmarks <- benchmark_results(object, stored_grid_level)
  object <- structure(object, class = "pelorin")
  warn_unmixed(object)
  object
}

# The placed benchmarks with the estimate and interval of their own cells.
benchmark_results <- function(object, level) {
  placed <- object$confounding$placed
  draws <- object$confounding$draws
  tail <- (1 - level) / 2
  quantile_of <- function(p) vapply(seq_len(ncol(draws)), function(k) stats::quantile(draws[, k], p, names = FALSE), 0)
  table <- data.frame(covariate = placed$covariate, multiple = placed$multiple, estimate = colMeans(draws),
                      lower = quantile_of(tail), upper = quantile_of(1 - tail), zetaY = placed$zetaY,
                      zetaZ = placed$zetaZ, r2.outcome = placed$r2.outcome, r2.treatment = placed$r2.treatment,
                      direction = placed$direction, stringsAsFactors = FALSE)
  rownames(table) <- NULL
  table
}

# One row per cell, zetaY varying fastest as in the draws array.
grid_table <- function(object, level) {
  check_level(level)
  draws <- object$draws
  tail <- (1 - level) / 2
  bounds <- apply(draws, c(2L, 3L), stats::quantile, probs = c(tail, 1 - tail), names = FALSE)
  table <- data.frame(zetaY = rep(object$zetaY, length(object$zetaZ)),
                      zetaZ = rep(object$zetaZ, each = length(object$zetaY)),
                      estimate = as.vector(apply(draws, c(2L, 3L), mean)),
                      sd = as.vector(apply(draws, c(2L, 3L), stats::sd)),
                      lower = as.vector(bounds[1L, , ]), upper = as.vector(bounds[2L, , ]))
  table$zetaY.bound <- rep(zetaY_bound(object$zetaZ, object$confounding$scale), each = length(object$zetaY))
  table$feasible <- cells_feasible(object)
  table <- cbind(table, cell_mixing(object, level))
  # A cell beyond the bound feeds no figure, so whether it mixed is moot.
  table$mixed[!table$feasible] <- NA
  table
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) || level <= 0 || level >= 1)
    stop_input("'level' must be one probability strictly between 0 and 1")
}

cells_table <- function(object, level) {
  check_level(level)
  if (level == stored_grid_level) object$grid else grid_table(object, level)
}

as.data.frame.pelorin <- function(x, row.names = NULL, optional = FALSE, level = 0.95,
                                  scale = c("difference", "ratio", "odds ratio"), ...) {
  table <- cells_table(on_scale(x, check_choice(scale, effect_scales, "scale")), level)
  if (!is.null(row.names)) rownames(table) <- row.names
  table
}

print.pelorin <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Sensitivity of the", x$estimand, "of", x$data$treatment, "on", x$data$outcome,
      "to an unobserved binary confounder\n\n")
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(treated_line(x$data$treatment, x$data$treatment.levels))
  cat(weights_line(x$data))
  cat(target_line(target_of(x), x$estimand))
  cat(sprintf("Grid: %d zetaY values (%s) by %d zetaZ values (probit scale), %d draws per cell\n",
              length(x$zetaY), zetaY_unit_label(x), length(x$zetaZ), dim(x$draws)[1L]))
  reference <- x$grid[reference_cell(x), ]
  cat(sprintf("Estimate at zetaY = %s, zetaZ = %s: %s (95%% interval %s to %s)\n",
              format(reference$zetaY, digits = digits), format(reference$zetaZ, digits = digits),
              format(reference$estimate, digits = digits), format(reference$lower, digits = digits),
              format(reference$upper, digits = digits)))
  cat(robustness_brief(x, digits), "\n", sep = "")
  cat(mixing_line(x))
  if (is_binary_outcome(x))
    cat(sprintf("Estimates are risk differences in P(%s = %s); scale = \"ratio\" or \"odds ratio\" reads them as ratios.\n",
                x$data$outcome, x$data$outcome.levels[2L]))
  cat("Use summary() for where the conclusion changes, plot() for the contour plot.\n")
  invisible(x)
}

# Which value of the treatment counts as treated: a factor's second level,
# which a factor with levels c("yes", "no") makes "no".
treated_line <- function(treatment, levels) {
  if (is.null(levels)) return(NULL)
  if (identical(levels, c("0", "1")) || identical(levels, c("FALSE", "TRUE")))
    return(sprintf("Treated: %s = %s; controls: %s = %s\n", treatment, levels[2L], treatment, levels[1L]))
  sprintf("Treated: %s = \"%s\" (the factor's second level); controls: %s = \"%s\"\n", treatment, levels[2L],
          treatment, levels[1L])
}

robustness_brief <- function(object, digits) {
  surfaces <- conclusion_surfaces(object, 0.95)
  r <- robustness_values(object, surfaces, surface_mcse(object, surfaces, 0.95))
  if (!is.null(attr(r, "note"))) return(sprintf("Robustness value: not available, as %s", attr(r, "note")))
  value <- function(row) {
    if (!row$reached) return(sprintf("beyond the grid (> %s)", format(signif(row$grid.edge, digits))))
    if (row$r2 == 0) return("0 (already without confounding)")
    error <- if (is.na(row$mc.error)) "" else sprintf(" +- %s", format(signif(row$mc.error, digits)))
    paste0(format(signif(row$r2, digits)), error)
  }
  sprintf("Robustness value (partial R2 on the diagonal): %s for the 95%% interval to contain 0, %s for the estimate to reach 0",
          value(r["interval", ]), value(r["estimate", ]))
}

zetaY_unit_label <- function(object) {
  if (is_binary_outcome(object)) return("probit units")
  if (isTRUE(object$settings$standardize)) sprintf("sd of %s", object$data$outcome)
  else sprintf("units of %s", object$data$outcome)
}

# The index, into the grid table, of the cell nearest no confounding.
reference_cell <- function(object) {
  which.min(outer(object$zetaY^2, object$zetaZ^2, "+"))
}
