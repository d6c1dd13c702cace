# The summary as tables ready for a paper, in LaTeX and in HTML: the key cells
# of the grid, and for each zetaZ the zetaY at which the conclusion changes.

report_tables <- function(x, digits) {
  number <- function(value) ifelse(is.na(value), "not reached", as.character(signif(value, digits)))
  cells <- x$key.cells
  percent <- paste0(format(100 * x$level), "%")
  key <- cbind(cells$cell, number(cells$zetaY), number(cells$zetaZ), number(cells$estimate), number(cells$sd),
               paste0("[", number(cells$lower), ", ", number(cells$upper), "]"))
  thresholds <- cbind(number(x$thresholds$zetaZ), number(x$thresholds$significance), number(x$thresholds$zero))
  caption <- sprintf(paste("Sensitivity of the %s of %s on %s to an unobserved binary confounder U.",
                           "zetaY: effect of U on %s (%s); zetaZ: effect of U on %s (probit scale).",
                           "%d observations; treatment model: %s."),
                     x$estimand, x$treatment, x$outcome, x$outcome, x$zetaY.unit, x$treatment, x$n,
                     x$treatment.model)
  if (!is.null(x$effect)) caption <- paste0(caption, sprintf(" Estimates: %s.", x$effect))
  null <- format(if (is.null(x$null)) 0 else x$null)
  list(key = key, thresholds = thresholds, percent = percent, caption = caption, null = null)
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
  thresholds[] <- ifelse(thresholds == "not reached", "not reached", sprintf("$%s$", thresholds))
  lines <- c("\\begin{table}[ht]", "\\centering",
             "\\begin{tabular}{lrrrrr}", "\\hline",
             sprintf("Cell & $\\zeta_Y$ & $\\zeta_Z$ & Estimate & SD & %s interval \\\\", percent), "\\hline",
             rows(key), "\\hline", "\\end{tabular}", "", "\\medskip",
             "\\begin{tabular}{rrr}", "\\hline",
             sprintf("$\\zeta_Z$ & $\\zeta_Y$ where the %s interval contains %s & $\\zeta_Y$ where the estimate is %s \\\\",
                     percent, tables$null, tables$null),
             "\\hline", rows(thresholds), "\\hline", "\\end{tabular}",
             sprintf("\\caption{%s}", if (is.null(caption)) latex_symbols(escape(tables$caption)) else caption),
             if (!is.null(label)) sprintf("\\label{%s}", label), "\\end{table}")
  structure(lines, class = "Latex")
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
             row(c("zetaZ", sprintf("zetaY where the %s interval contains %s", tables$percent, tables$null),
                   sprintf("zetaY where the estimate is %s", tables$null)), "th"),
             "</thead>", "<tbody>", body(tables$thresholds), "</tbody>", "</table>")
  structure(lines, class = "pelorinHTML")
}

toHTML.pelorin <- function(x, level = 0.95, scale = "difference", ...) {
  toHTML(summary(x, level = level, scale = scale), ...)
}

print.pelorinHTML <- function(x, ...) {
  writeLines(x)
  invisible(x)
}
