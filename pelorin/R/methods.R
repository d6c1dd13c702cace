# The methods R users reach for on a fitted model: confint(), nobs(),
# coef() and as.data.frame() of the summary, broom's tidy() and glance(), and
# ggplot2's autoplot(). The "parameters" of an analysis are the estimand at
# each cell of the grid, in the order of the grid table (zetaY fastest), which
# is also the order of as.vector(coef(fit)).

# Each value written on its own, as it would be typed ("0", not "0.0" padded
# to its neighbours' decimals), so that names can be given back to confint()
# and plot(type = "trace"). Values that would read the same (0.3 and
# 0.1 + 0.2) are written with as many digits as each needs to be read back
# exactly, so that no two cells share a name.
cell_names <- function(table) {
  sprintf("zetaY = %s, zetaZ = %s", distinct_text(table$zetaY), distinct_text(table$zetaZ))
}

distinct_text <- function(values) {
  unique_values <- unique(values)
  text <- as.character(unique_values)
  clash <- text %in% text[duplicated(text)]
  text[clash] <- vapply(unique_values[clash], function(value) {
    exact <- vapply(15:17, function(digits) format(value, digits = digits), "")
    exact[as.numeric(exact) == value][1L]
  }, "")
  text[match(values, unique_values)]
}

# Posterior quantile intervals, one row per cell, headed as stats::confint()
# heads its columns.
confint.pelorin <- function(object, parm, level = 0.95, ...) {
  table <- cells_table(object, level)
  intervals <- cbind(table$lower, table$upper)
  tails <- (1 - level) / 2
  dimnames(intervals) <- list(cell_names(table),
                              paste(format(100 * c(tails, 1 - tails), trim = TRUE, scientific = FALSE, digits = 3),
                                    "%"))
  if (missing(parm)) return(intervals)
  if (is.character(parm)) {
    unknown <- setdiff(parm, rownames(intervals))
    if (length(unknown) > 0L)
      stop_input(sprintf("no cell is named %s; cells are named as \"%s\"", paste0("\"", unknown, "\"", collapse = ", "),
                         rownames(intervals)[1L]))
  } else if (!is.numeric(parm) || anyNA(parm) || any(parm < 1 | parm > nrow(intervals) | parm != round(parm))) {
    stop_input(sprintf("'parm' must name cells or give their positions, from 1 to %d", nrow(intervals)))
  }
  intervals[parm, , drop = FALSE]
}

nobs.pelorin <- function(object, ...) object$data$n

# The case weights of the observations used, as weights() gives an lm's
# prior weights: NULL for an unweighted analysis.
weights.pelorin <- function(object, ...) object$data$weights

# An analysis fits the outcome once per cell under a different confounder, so
# there is no single set of fitted values or residuals; say so rather than
# return the NULL the default methods would.
fitted.pelorin <- function(object, ...) {
  stop_pelorin("a sensitivity analysis has no single set of fitted values: its outcome model is refitted for every ",
               "confounder on the grid; use coef() or as.data.frame() for the estimates over the grid")
}

residuals.pelorin <- function(object, ...) {
  stop_pelorin("a sensitivity analysis has no single set of residuals: its outcome model is refitted for every ",
               "confounder on the grid; use coef() or as.data.frame() for the estimates over the grid")
}

# The estimate of every cell, as a zetaY by zetaZ matrix.
coef.pelorin <- function(object, ...) {
  matrix(object$grid$estimate, length(object$zetaY), length(object$zetaZ),
         dimnames = list(zetaY = format(object$zetaY), zetaZ = format(object$zetaZ)))
}

# As coef(summary(lm_fit)): one row per cell, the estimate, its posterior
# standard deviation and the interval at the summary's level.
coef.summary.pelorin <- function(object, ...) {
  cells <- object$cells
  tails <- (1 - object$level) / 2
  table <- cbind(cells$estimate, cells$sd, cells$lower, cells$upper)
  dimnames(table) <- list(cell_names(cells),
                          c("Estimate", "Std. Error",
                            paste(format(100 * c(tails, 1 - tails), trim = TRUE, scientific = FALSE, digits = 3),
                                  "%")))
  table
}

as.data.frame.summary.pelorin <- function(x, row.names = NULL, optional = FALSE, ...) {
  table <- x$cells
  if (!is.null(row.names)) rownames(table) <- row.names
  table
}

# broom's tidy(): one row per cell, in broom's column names. Registered on
# the generics package's generic when that package is loaded.
tidy.pelorin <- function(x, conf.int = TRUE, conf.level = 0.95, ...) {
  table <- cells_table(x, conf.level)
  tidied <- data.frame(zetaY = table$zetaY, zetaZ = table$zetaZ, estimate = table$estimate,
                       std.error = table$sd)
  if (isTRUE(conf.int)) {
    tidied$conf.low <- table$lower
    tidied$conf.high <- table$upper
  }
  tidied
}

# broom's glance(): one row for the whole analysis: the estimate without
# confounding with its 95% interval, the robustness values, the weakest
# confounders on the grid at which the conclusion changes, how well the
# chains mixed, and the size of the analysis.
glance.pelorin <- function(x, ...) {
  s <- summary(x)
  r <- s$reference
  robustness <- function(change) {
    value <- s$robustness$r2[s$robustness$change == change]
    if (length(value) == 1L) value else NA_real_
  }
  worst <- function(column, pick) {
    values <- x$grid[[column]][is.finite(x$grid[[column]])]
    if (length(values) == 0L) NA_real_ else pick(values)
  }
  data.frame(estimand = x$estimand, estimate = r$estimate, std.error = r$sd, conf.low = r$lower,
             conf.high = r$upper, robustness.interval = robustness("interval contains 0"),
             robustness.estimate = robustness("estimate reaches 0"),
             significance.zetaY = s$weakest["significance", "zetaY"],
             significance.zetaZ = s$weakest["significance", "zetaZ"], zero.zetaY = s$weakest["zero", "zetaY"],
             zero.zetaZ = s$weakest["zero", "zetaZ"], rhat.max = worst("rhat", max), ess.min = worst("ess", min),
             cells = nrow(x$grid), draws = dim(x$draws)[1L], nobs = x$data$n, stringsAsFactors = FALSE)
}
