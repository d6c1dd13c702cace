# The summary: the estimate without confounding, the confounder strengths at
# which the conclusion changes, and the covariates' strengths beside them.

summary.pelorin <- function(object, level = 0.95, scale = c("difference", "ratio", "odds ratio"), ...) {
  object <- on_scale(object, check_choice(scale, effect_scales, "scale"))
  null <- null_value(object)
  thresholds <- conclusion_thresholds(object, level)
  table <- cells_table(object, level)
  errors <- threshold_errors(object, level, thresholds)
  unmixed <- unmixed_cells(table)
  reference <- table[thresholds$surfaces$reference, ]
  rownames(reference) <- NULL
  robustness <- robustness_values(object, thresholds$surfaces,
                                  surface_mcse(object, thresholds$surfaces, level))
  structure(list(call = object$call, estimand = object$estimand, outcome = object$data$outcome,
                 treatment = object$data$treatment, treatment.levels = object$data$treatment.levels,
                 n = object$data$n, n.treated = object$data$n.treated,
                 level = level, zetaY.unit = zetaY_unit_label(object), outcome.sd = object$data$outcome.sd,
                 standardize = isTRUE(object$settings$standardize),
                 treatment.model = describe_treatment_model(object$settings$treatment.model),
                 outcome.model = describe_outcome_model(object$settings$outcome.model, object$data$outcome.kind),
                 robustness = robustness, reference = reference, significant = thresholds$surfaces$significant,
                 thresholds = thresholds$columns, threshold.mcse = errors, unmixed = unmixed,
                 unmixed.thresholds = unmixed_thresholds(object, table, thresholds),
                 weakest = rbind(significance = thresholds$significance, zero = thresholds$zero),
                 key.cells = key_cells(table, thresholds, null), benchmarks = benchmark_results(object, level),
                 off.grid = off_grid(object), dropped = object$confounding$dropped,
                 outcome.kind = object$data$outcome.kind, effect = effect_label(object), null = null,
                 cells = table, prevalence = object$settings$confounder.prob, target = target_of(object),
                 overlap = overlap_line(object$overlap, object$estimand), weights = weights_line(object$data)),
            class = "summary.pelorin")
}

# The benchmarks, and the covariates at their own strength, that lie outside
# the grid and so are not drawn on the plot (the benchmarks' own cells are
# sampled all the same).
off_grid <- function(object) {
  placed <- object$confounding$placed[c("covariate", "multiple", "zetaY", "zetaZ")]
  covariates <- object$confounding$covariates
  own <- data.frame(covariate = covariates$covariate, multiple = rep(1, nrow(covariates)),
                    zetaY = covariates$zetaY, zetaZ = covariates$zetaZ, stringsAsFactors = FALSE)
  own <- own[!paste(own$covariate, own$multiple) %in% paste(placed$covariate, placed$multiple), , drop = FALSE]
  points <- rbind(placed, own)
  outside <- !on_grid(object, points$zetaY, points$zetaZ)
  points <- points[outside, , drop = FALSE]
  rownames(points) <- NULL
  points
}

on_grid <- function(object, zetaY, zetaZ) {
  tolerance <- 1e-9 * c(diff(range(object$zetaY)), diff(range(object$zetaZ)))
  zetaY >= min(object$zetaY) - tolerance[1L] & zetaY <= max(object$zetaY) + tolerance[1L] &
    zetaZ >= min(object$zetaZ) - tolerance[2L] & zetaZ <= max(object$zetaZ) + tolerance[2L]
}

# The reference cell and, for each weakest threshold, the first grid cell of
# its column at which the conclusion has changed.
key_cells <- function(table, thresholds, null = 0) {
  surfaces <- thresholds$surfaces
  first_changed <- function(point, surface) {
    if (anyNA(point)) return(integer(0L))
    cells <- which(table$zetaZ == point[["zetaZ"]] & as.vector(surface) <= 0)
    cells[which.min(abs(table$zetaY[cells] - point[["zetaY"]]))]
  }
  rows <- c(surfaces$reference, first_changed(thresholds$significance, surfaces$significance),
            first_changed(thresholds$zero, surfaces$estimate))
  crossed <- if (null == 0) "zero" else format(null)
  # Without confounding an interval that excludes no effect first contains
  # it; one that contains it first excludes it.
  interval <- if (surfaces$significant) "interval contains %s" else "interval excludes %s"
  labels <- c("no confounding", sprintf(interval, crossed), sprintf("estimate crosses %s", crossed))[
    c(TRUE, !anyNA(thresholds$significance), !anyNA(thresholds$zero))]
  # One cell may be the first of both changes.
  labels <- vapply(unique(rows), function(row) paste(labels[rows == row], collapse = ", "), "")
  cells <- cbind(cell = labels, table[unique(rows), ], stringsAsFactors = FALSE)
  rownames(cells) <- NULL
  cells
}

print.summary.pelorin <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  f <- function(value) format(signif(value, digits))
  percent <- paste0(format(100 * x$level), "%")
  cat("Sensitivity of the", x$estimand, "of", x$treatment, "on", x$outcome,
      "to an unobserved binary confounder U\n")
  cat(sprintf("%d observations (%d treated); treatment model: %s; outcome model: %s\n", x$n, x$n.treated,
              x$treatment.model, x$outcome.model))
  cat(treated_line(x$treatment, x$treatment.levels))
  cat(x$weights)
  cat(target_line(x$target, x$estimand))
  if (!is.null(x$overlap)) cat(strwrap(x$overlap, exdent = 2L), sep = "\n")
  cat(robustness_lines(x, digits), sep = "\n")
  cat(sprintf("\nzetaY: effect of U on %s, in %s%s; zetaZ: effect of U on %s, probit scale\n", x$outcome,
              x$zetaY.unit, if (x$standardize) sprintf(" (1 sd = %s)", f(x$outcome.sd)) else "", x$treatment))
  null <- if (is.null(x$null)) 0 else x$null
  crossed <- if (null == 0) "zero" else format(null)
  if (!is.null(x$effect)) cat(sprintf("Effect: %s\n", x$effect))
  r <- x$reference
  cat(sprintf("At zetaY = %s, zetaZ = %s: estimate %s, sd %s, %s interval %s to %s\n", f(r$zetaY), f(r$zetaZ),
              f(r$estimate), f(r$sd), percent, f(r$lower), f(r$upper)))
  describe <- function(what, point, absent) {
    if (anyNA(point)) cat(sprintf("  %s: %s\n", what, absent))
    else cat(sprintf("  %s: zetaY = %s, zetaZ = %s\n", what, f(point[["zetaY"]]), f(point[["zetaZ"]])))
  }
  if (x$significant) {
    cat("Weakest confounders on the grid (smallest partial R2) at which\n")
    describe(sprintf("the %s interval first contains %s", percent, crossed), x$weakest["significance", ],
             "not within the grid")
    interval_head <- sprintf("interval contains %s", format(null))
  } else {
    cat(sprintf("The %s interval contains %s without confounding: the estimate is not significant.\n", percent,
                crossed))
    cat("Weakest confounders on the grid (smallest partial R2) at which\n")
    describe(sprintf("the %s interval first excludes %s", percent, crossed), x$weakest["significance", ],
             "nowhere on the grid: no confounder within it makes the estimate significant")
    interval_head <- sprintf("interval excludes %s", format(null))
  }
  describe(sprintf("the estimate crosses %s", crossed), x$weakest["zero", ], "not within the grid")
  cat("\nzetaY at which the conclusion changes, for each zetaZ:\n")
  thresholds <- format_thresholds(x$thresholds, x$threshold.mcse, digits, interval_head)
  names(thresholds)[3L] <- sprintf("estimate = %s", format(null))
  print(thresholds, row.names = FALSE, quote = FALSE)
  print_bound(x, digits)
  print_mixing(x)
  print_benchmarks(x, digits)
  invisible(x)
}

# The robustness value, on the diagonal where U's partial R2 with the outcome
# and with the treatment are equal.
robustness_lines <- function(x, digits) {
  f <- function(value) format(signif(value, digits))
  r <- x$robustness
  percent <- paste0(format(100 * x$level), "%")
  note <- attr(r, "note")
  if (!is.null(note)) return(sprintf("Robustness value: not available, as %s", note))
  strongest <- attr(r, "strongest")
  crossed <- if (is.null(x$null) || x$null == 0) "zero" else format(x$null)
  describe <- function(row) {
    if (!row$reached)
      return(sprintf("beyond the grid (> %s); a wider grid (larger zetaY and zetaZ) would find it", f(row$grid.edge)))
    if (row$r2 == 0) return("already without confounding (partial R2 0)")
    error <- if (is.na(row$mc.error)) "" else sprintf(" (Monte Carlo error %s)", f(row$mc.error))
    multiple <- if (is.na(row$multiple)) "" else sprintf(", %s x the strongest covariate, %s", f(row$multiple), strongest)
    sprintf("partial R2 %s%s (zetaY = %s, zetaZ = %s)%s", f(row$r2), error, f(row$zetaY), f(row$zetaZ), multiple)
  }
  c(sprintf("Robustness value (a confounder with equal partial R2 with %s and %s) at which", x$outcome, x$treatment),
    sprintf("  the %s interval contains %s: %s", percent, crossed, describe(r["interval", ])),
    sprintf("  the estimate reaches %s: %s", crossed, describe(r["estimate", ])))
}

print_benchmarks <- function(x, digits) {
  f <- function(value) format(signif(value, digits))
  b <- x$benchmarks
  if (nrow(b) > 0L) {
    cat(sprintf(paste("\nCovariates as confounders: U with the partial R2 of a covariate (or k times it)",
                      "with %s (R2.Y) and with %s's latent index (R2.Z), and the estimate in U's cell;",
                      "adjusting for such a U weakens or strengthens the effect:\n"), x$outcome, x$treatment))
    short <- function(value) format(signif(value, min(digits, 3L)))
    each <- function(value) vapply(value, function(v) format(signif(v, digits)), "")
    shown <- data.frame(covariate = b$covariate, multiple = paste0(b$multiple, "x"), R2.Y = short(b$r2.outcome),
                        R2.Z = short(b$r2.treatment), zetaY = short(b$zetaY), zetaZ = short(b$zetaZ),
                        estimate = f(b$estimate), interval = sprintf("[%s, %s]", each(b$lower), each(b$upper)),
                        adjusting = b$direction, stringsAsFactors = FALSE)
    # One row a benchmark, however narrow the console: a wrapped table
    # separates a row from its direction.
    old <- options(width = max(getOption("width"), sum(nchar(names(shown))) + 120L))
    on.exit(options(old))
    print(shown, row.names = FALSE, quote = FALSE)
  }
  if (nrow(x$off.grid) > 0L)
    cat(sprintf("Off the grid, so not on the plot: %s\n",
                paste(sprintf("%sx %s (zetaY = %s, zetaZ = %s)", x$off.grid$multiple, x$off.grid$covariate,
                              signif(x$off.grid$zetaY, digits), signif(x$off.grid$zetaZ, digits)), collapse = "; ")))
  if (!is.null(x$dropped) && nrow(x$dropped) > 0L)
    cat(sprintf(paste("Not placed, as a partial R2 would reach 1 or the point lies beyond the strongest",
                      "confounder a grid may hold: %s\n"),
                paste(sprintf("%sx %s", x$dropped$multiple, x$dropped$covariate), collapse = ", ")))
}

# Where the grid reaches beyond what a binary confounder can be: the bound on
# |zetaY| in each such column, and what "beyond the bound" in the table means.
print_bound <- function(x, digits) {
  cells <- x$cells
  if (is.null(cells$feasible) || all(cells$feasible)) return(invisible())
  columns <- unique(cells[!cells$feasible, c("zetaZ", "zetaY.bound")])
  text <- sprintf(paste("Cells with |zetaY| beyond %s (at zetaZ = %s) describe a confounder that would explain more",
                        "than all of %s's residual variance, which no binary U with P(U = 1) = %s can; they are",
                        "hatched on the plot and no threshold or robustness value is read from them. \"beyond the",
                        "bound\": the conclusion holds for every binary confounder the column can hold."),
                  paste(format(signif(columns$zetaY.bound, digits)), collapse = ", "),
                  paste(format(columns$zetaZ, digits = digits), collapse = ", "), x$outcome, format(x$prevalence))
  cat(strwrap(text, width = max(40L, getOption("width") - 2L)), sep = "\n")
}
