# The summary: the estimate without confounding, the confounder strengths at
# which the conclusion changes, and the covariates' strengths beside them.

summary.pelorin <- function(object, level = 0.95, ...) {
  thresholds <- conclusion_thresholds(object, level)
  table <- cells_table(object, level)
  reference <- table[thresholds$surfaces$reference, ]
  rownames(reference) <- NULL
  structure(list(call = object$call, estimand = object$estimand, outcome = object$data$outcome,
                 treatment = object$data$treatment, n = object$data$n, n.treated = object$data$n.treated,
                 level = level, zetaY.unit = zetaY_unit_label(object), outcome.sd = object$data$outcome.sd,
                 standardize = isTRUE(object$settings$standardize),
                 treatment.model = describe_treatment_model(object$settings$treatment.model),
                 reference = reference, significant = reference$lower > 0 || reference$upper < 0,
                 thresholds = thresholds$columns,
                 weakest = rbind(significance = thresholds$significance, zero = thresholds$zero),
                 key.cells = key_cells(table, thresholds), benchmarks = object$benchmarks, cells = table),
            class = "summary.pelorin")
}

# The reference cell and, for each weakest threshold, the first grid cell of
# its column at which the conclusion has changed.
key_cells <- function(table, thresholds) {
  surfaces <- thresholds$surfaces
  first_changed <- function(point, surface) {
    if (anyNA(point)) return(integer(0L))
    cells <- which(table$zetaZ == point[["zetaZ"]] & as.vector(surface) <= 0)
    cells[which.min(abs(table$zetaY[cells] - point[["zetaY"]]))]
  }
  rows <- c(surfaces$reference, first_changed(thresholds$significance, surfaces$significance),
            first_changed(thresholds$zero, surfaces$estimate))
  labels <- c("no confounding", "interval contains zero", "estimate crosses zero")[
    c(TRUE, !anyNA(thresholds$significance), !anyNA(thresholds$zero))]
  # One cell may be the first of both changes.
  labels <- vapply(unique(rows), function(row) paste(labels[rows == row], collapse = ", "), "")
  cells <- cbind(cell = labels, table[unique(rows), ], stringsAsFactors = FALSE)
  rownames(cells) <- NULL
  cells
}

print.summary.pelorin <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  f <- function(value) format(signif(value, digits))
  cat("Sensitivity of the", x$estimand, "of", x$treatment, "on", x$outcome,
      "to an unobserved binary confounder U\n")
  cat(sprintf("%d observations (%d treated); treatment model: %s; outcome model: BART\n", x$n, x$n.treated,
              x$treatment.model))
  cat(sprintf("zetaY: effect of U on %s, in %s%s; zetaZ: effect of U on %s, probit scale\n\n", x$outcome,
              x$zetaY.unit, if (x$standardize) sprintf(" (1 sd = %s)", f(x$outcome.sd)) else "", x$treatment))
  r <- x$reference
  percent <- paste0(format(100 * x$level), "%")
  cat(sprintf("At zetaY = %s, zetaZ = %s: estimate %s, sd %s, %s interval %s to %s\n", f(r$zetaY), f(r$zetaZ),
              f(r$estimate), f(r$sd), percent, f(r$lower), f(r$upper)))
  if (!x$significant)
    cat(sprintf("The %s interval contains zero even there.\n", percent))
  describe <- function(what, point) {
    if (anyNA(point)) cat(sprintf("  %s: not within the grid\n", what))
    else cat(sprintf("  %s: zetaY = %s, zetaZ = %s\n", what, f(point[["zetaY"]]), f(point[["zetaZ"]])))
  }
  cat("Weakest confounders on the grid at which\n")
  describe(sprintf("the %s interval first contains zero", percent), x$weakest["significance", ])
  describe("the estimate crosses zero", x$weakest["zero", ])
  cat("\nzetaY at which the conclusion changes, for each zetaZ:\n")
  thresholds <- x$thresholds
  names(thresholds) <- c("zetaZ", "interval contains 0", "estimate = 0")
  thresholds <- format(thresholds, digits = digits)
  thresholds[] <- lapply(thresholds, function(column) sub("^ *NA$", "not reached", column))
  print(thresholds, row.names = FALSE, quote = FALSE)
  if (nrow(x$benchmarks) > 0L) {
    cat("\nObserved covariates as benchmarks (per 2 sd, or 0 to 1 for binary ones):\n")
    print(format(x$benchmarks, digits = digits), row.names = FALSE, quote = FALSE)
  }
  invisible(x)
}
