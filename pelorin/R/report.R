# The summary as tables ready for a paper, in LaTeX and in HTML: the key cells
# of the grid, for each zetaZ the zetaY at which the conclusion changes, the
# robustness value and the benchmarks with the estimate at each.

report_tables <- function(x, digits) {
  number <- function(value) ifelse(is.na(value), "not reached", as.character(signif(value, digits)))
  cells <- x$key.cells
  percent <- paste0(format(100 * x$level), "%")
  key <- cbind(cells$cell, number(cells$zetaY), number(cells$zetaZ), number(cells$estimate), number(cells$sd),
               paste0("[", number(cells$lower), ", ", number(cells$upper), "]"))
  # Read as summary() prints them: a threshold not reached in a column that
  # reaches beyond what a binary confounder can be lies beyond the bound.
  threshold <- function(value, beyond) ifelse(is.na(value) & beyond %in% TRUE, "beyond the bound", number(value))
  t <- x$thresholds
  thresholds <- cbind(number(t$zetaZ), threshold(t$significance, t$significance.beyond.bound),
                      threshold(t$zero, t$zero.beyond.bound))
  r <- x$robustness
  robustness <- cbind(r$change, ifelse(r$reached, number(r$r2), sprintf("beyond the grid (> %s)", number(r$grid.edge))),
                      ifelse(is.na(r$mc.error), "not available", number(r$mc.error)),
                      ifelse(r$reached, number(r$zetaY), ""), ifelse(r$reached, number(r$zetaZ), ""),
                      ifelse(is.na(r$multiple), "", number(r$multiple)))
  b <- x$benchmarks
  benchmarks <- if (nrow(b) == 0L) matrix(character(), 0L, 9L)
                else cbind(b$covariate, paste0(number(b$multiple), "x"), number(b$r2.outcome), number(b$r2.treatment),
                           number(b$zetaY), number(b$zetaZ), number(b$estimate),
                           paste0("[", number(b$lower), ", ", number(b$upper), "]"), b$direction)
  caption <- sprintf(paste("Sensitivity of the %s of %s on %s to an unobserved binary confounder U.",
                           "zetaY: effect of U on %s (%s); zetaZ: effect of U on %s (probit scale).",
                           "%d observations; treatment model: %s."),
                     x$estimand, x$treatment, x$outcome, x$outcome, x$zetaY.unit, x$treatment, x$n,
                     x$treatment.model)
  if (!is.null(x$effect)) caption <- paste0(caption, sprintf(" Estimates: %s.", x$effect))
  list(key = key, thresholds = thresholds, robustness = robustness, benchmarks = benchmarks,
       strongest = attr(r, "strongest"), percent = percent, caption = caption,
       significance.head = if (x$significant) "contains" else "excludes",
       null = format(if (is.null(x$null)) 0 else x$null))
}

toLatex.summary.pelorin <- function(object, digits = 3L, caption = NULL, label = NULL, ...) {
  tables <- report_tables(object, digits)
  escape <- function(text) {
    text <- gsub("\\\\", "\\\\textbackslash{}", text)
    text <- gsub("([&%$#_{}])", "\\\\\\1", text)
    gsub("~", "\\\\textasciitilde{}", text)
  }
  rows <- function(cells) paste(apply(cells, 1L, paste, collapse = " & "), "\\\\")
  percent <- escape(tables$percent)
  key <- tables$key
  key[, 1L] <- escape(key[, 1L])
  key[, 2:5] <- sprintf("$%s$", key[, 2:5])
  key[, 6L] <- sprintf("$%s$", key[, 6L])
  thresholds <- tables$thresholds
  thresholds[] <- ifelse(thresholds %in% c("not reached", "beyond the bound"), thresholds, sprintf("$%s$", thresholds))
  math <- function(cells) ifelse(grepl("^-?[0-9.e+-]+$", cells), sprintf("$%s$", cells), escape(cells))
  robustness <- tables$robustness
  robustness[] <- math(robustness)
  benchmarks <- tables$benchmarks
  benchmarks[] <- math(benchmarks)
  benchmarks[, 8L] <- sprintf("$%s$", tables$benchmarks[, 8L])
  strongest <- if (is.null(tables$strongest)) "" else sprintf(" (of the strongest covariate, %s)", escape(tables$strongest))
  lines <- c("\\begin{table}[ht]", "\\centering",
             "\\begin{tabular}{lrrrrr}", "\\hline",
             sprintf("Cell & $\\zeta_Y$ & $\\zeta_Z$ & Estimate & SD & %s interval \\\\", percent), "\\hline",
             rows(key), "\\hline", "\\end{tabular}", "", "\\medskip",
             "\\begin{tabular}{rrr}", "\\hline",
             sprintf("$\\zeta_Z$ & $\\zeta_Y$ where the %s interval %s %s & $\\zeta_Y$ where the estimate is %s \\\\",
                     percent, tables$significance.head, tables$null, tables$null),
             "\\hline", rows(thresholds), "\\hline", "\\end{tabular}", "", "\\medskip",
             "\\begin{tabular}{lrrrrr}", "\\hline",
             sprintf("Robustness value & Partial $R^2$ & MC error & $\\zeta_Y$ & $\\zeta_Z$ & Multiple%s \\\\",
                     strongest),
             "\\hline", rows(robustness), "\\hline", "\\end{tabular}",
             if (nrow(benchmarks) > 0L) c("", "\\medskip", "\\begin{tabular}{lrrrrrrrl}", "\\hline",
               sprintf("Covariate & Multiple & $R^2_Y$ & $R^2_Z$ & $\\zeta_Y$ & $\\zeta_Z$ & Estimate & %s interval & Adjusting \\\\",
                       percent),
               "\\hline", rows(benchmarks), "\\hline", "\\end{tabular}"),
             sprintf("\\caption{%s}", if (is.null(caption)) latex_symbols(escape(tables$caption)) else caption),
             if (!is.null(label)) sprintf("\\label{%s}", label), "\\end{table}")
  structure(lines, class = c("pelorinLatex", "Latex"))
}

# The caption's names of the grid's axes as the tables' column heads write them.
latex_symbols <- function(text) gsub("\\bzeta([YZ])\\b", "$\\\\zeta_\\1$", text)

toLatex.pelorin <- function(object, level = 0.95, scale = "difference", ...) {
  toLatex(summary(object, level = level, scale = scale), ...)
}

toHTML.summary.pelorin <- function(x, digits = 3L, ...) {
  tables <- report_tables(x, digits)
  escape <- function(text) gsub(">", "&gt;", gsub("<", "&lt;", gsub("&", "&amp;", text, fixed = TRUE)))
  row <- function(cells, tag = "td") paste0("<tr>", paste0("<", tag, ">", escape(cells), "</", tag, ">",
                                                           collapse = ""), "</tr>")
  body <- function(cells) apply(cells, 1L, row)
  lines <- c("<table class=\"pelorin-summary\">", sprintf("<caption>%s</caption>", escape(tables$caption)),
             "<thead>", row(c("Cell", "zetaY", "zetaZ", "Estimate", "SD", paste(tables$percent, "interval")), "th"),
             "</thead>", "<tbody>", body(tables$key), "</tbody>", "</table>",
             "<table class=\"pelorin-thresholds\">",
             "<caption>zetaY at which the conclusion changes, for each zetaZ.</caption>", "<thead>",
             row(c("zetaZ", sprintf("zetaY where the %s interval %s %s", tables$percent, tables$significance.head,
                                    tables$null),
                   sprintf("zetaY where the estimate is %s", tables$null)), "th"),
             "</thead>", "<tbody>", body(tables$thresholds), "</tbody>", "</table>",
             "<table class=\"pelorin-robustness\">",
             sprintf("<caption>%s</caption>", escape(paste(
               "Robustness value: the partial R2 of a confounder with equal partial R2 with the outcome and",
               "with the treatment at which the conclusion changes."))),
             "<thead>", row(c("Change", "Partial R2", "MC error", "zetaY", "zetaZ",
                              paste0("Multiple", if (!is.null(tables$strongest))
                                sprintf(" of the strongest covariate, %s", tables$strongest))), "th"),
             "</thead>", "<tbody>", body(tables$robustness), "</tbody>", "</table>",
             if (nrow(tables$benchmarks) > 0L) c(
               "<table class=\"pelorin-benchmarks\">",
               "<caption>Covariates as confounders, and the estimate at each.</caption>", "<thead>",
               row(c("Covariate", "Multiple", "R2 with the outcome", "R2 with the treatment", "zetaY", "zetaZ",
                     "Estimate", paste(tables$percent, "interval"), "Adjusting"), "th"),
               "</thead>", "<tbody>", body(tables$benchmarks), "</tbody>", "</table>"))
  structure(lines, class = "pelorinHTML")
}

toHTML.pelorin <- function(x, level = 0.95, scale = "difference", ...) {
  toHTML(summary(x, level = level, scale = scale), ...)
}

print.pelorinHTML <- function(x, ...) {
  writeLines(x)
  invisible(x)
}

# In R Markdown the tables render as tables without results = "asis": HTML in
# an HTML document, LaTeX in a PDF one; in any other output they show as text.
# Registered on knitr's generic when knitr is loaded; knitr is only suggested.
knit_print.pelorinHTML <- function(x, ...) {
  if (knitr::is_html_output()) knitr::asis_output(paste(x, collapse = "\n")) else knitr::normal_print(x)
}

knit_print.pelorinLatex <- function(x, ...) {
  if (knitr::is_latex_output()) knitr::asis_output(paste(x, collapse = "\n")) else knitr::normal_print(x)
}
