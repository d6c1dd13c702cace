# How a fit tells of cells whose chains did not mix: one short warning when
# pelorin() returns it, a line in print(), and in summary() the cells, the
# thresholds read from them and the remedy. Which cells count as unmixed is
# the rule of cells_mixed() (mixing.R).

# The rule of cells_mixed() in words, for every text that names unmixed cells.
unmixed_rule <- function() {
  sprintf("bulk ESS below %d, or R-hat above its chance level rhat.limit, at least %s", ess_limit, rhat_limit)
}

# The warning, raised once per fit: a "pelorin_unmixed_warning" that carries
# the cells (zetaY, zetaZ, rhat, ess) and the thresholds read from them
# (surface, zetaZ, threshold), for code that catches it.
warn_unmixed <- function(object) {
  table <- cells_table(object, stored_grid_level)
  bad <- unmixed_cells(table)
  if (nrow(bad) == 0L) return(invisible(bad))
  concerned <- unmixed_thresholds(object, table, conclusion_thresholds(object, stored_grid_level))
  affected <- NROW(concerned)
  warn_pelorin(sprintf("%d of %d cells did not mix (%s)%s; summary() names them",
                       nrow(bad), nrow(table), unmixed_rule(),
                       if (affected == 0L) ""
                       else sprintf(", and %d threshold%s rest%s on them", affected, if (affected == 1L) "" else "s",
                                    if (affected == 1L) "s" else "")),
               class = "pelorin_unmixed_warning", fields = list(cells = bad, thresholds = concerned))
  invisible(bad)
}

# One line for print(): did every cell mix?
mixing_line <- function(object) {
  table <- cells_table(object, 0.95)
  if (all(is.na(table$rhat))) return(NULL)
  bad <- unmixed_cells(table)
  chains <- object$settings$n.chain
  chains <- if (is.null(chains)) "" else sprintf(" (%d chains per cell)", chains)
  if (nrow(bad) == 0L)
    return(sprintf("Mixing: every cell's chains agree (bulk ESS >= %d, R-hat within its chance level)%s\n",
                   ess_limit, chains))
  sprintf("Mixing: %d of %d cells did not mix (%s)%s; see summary()\n",
          nrow(bad), nrow(table), unmixed_rule(), chains)
}

# x rounded to `digits` decimals, or to more where that would put a value
# beyond the limit onto it (an R-hat of 1.0104 shown as 1.01 beside "above
# 1.01"), so that a figure named as beyond a limit reads as beyond it.
round_beyond <- function(x, digits, limit, above) {
  vapply(x, function(value) {
    beyond <- if (above) value > limit else value < limit
    shown <- digits
    while (beyond && shown < digits + 6L && round(value, shown) == limit) shown <- shown + 1L
    as.character(round(value, shown))
  }, "")
}

# The unmixed cells in words: "(0, 0): R-hat 1.0104, ESS 300; ...", the first
# six of them.
unmixed_cell_text <- function(bad) {
  shown <- utils::head(bad, 6L)
  names <- sprintf("(%s, %s): R-hat %s, ESS %s", signif(shown$zetaY, 3), signif(shown$zetaZ, 3),
                   round_beyond(shown$rhat, 3L, rhat_limit, above = TRUE),
                   round_beyond(shown$ess, 0L, ess_limit, above = FALSE))
  more <- if (nrow(bad) > nrow(shown)) sprintf(" and %d more", nrow(bad) - nrow(shown)) else ""
  paste0(paste(names, collapse = "; "), more)
}

# What summary() prints of the mixing: what the brackets hold and, where cells
# did not mix, which, what rests on them and the remedy.
print_mixing <- function(x) {
  if (!is.null(x$threshold.mcse))
    cat("In brackets: Monte Carlo standard errors of the thresholds, from the cells they lie between.\n")
  bad <- x$unmixed
  if (is.null(bad) || nrow(bad) == 0L) return(invisible())
  text <- sprintf(paste("%d cell%s did not mix (%s), at (zetaY, zetaZ) %s; their",
                        "figures are unreliable%s. Run longer chains (more n.sim and n.thin) and more burn-in",
                        "(n.burn.init, n.burn.cell); plot(fit, type = \"trace\", cells = ...) shows them."),
                  nrow(bad), if (nrow(bad) == 1L) "" else "s", unmixed_rule(), unmixed_cell_text(bad),
                  threshold_note(x$unmixed.thresholds))
  cat(strwrap(text, width = max(40L, getOption("width") - 2L)), sep = "\n")
}

# The part of that text about thresholds read from such cells: not to be
# reported as they stand.
threshold_note <- function(concerned) {
  if (is.null(concerned) || nrow(concerned) == 0L) return("")
  labels <- sprintf("%s at zetaZ = %s", ifelse(concerned$surface == "zero", "estimate = 0", "interval"),
                    format(concerned$zetaZ, digits = 3L))
  sprintf(", and so %s the threshold%s read from them (%s): do not report %s as %s stand%s",
          if (nrow(concerned) == 1L) "is" else "are", if (nrow(concerned) == 1L) "" else "s",
          paste(labels, collapse = "; "), if (nrow(concerned) == 1L) "it" else "them",
          if (nrow(concerned) == 1L) "it" else "they", if (nrow(concerned) == 1L) "s" else "")
}
