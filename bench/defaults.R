# The cost of the default analysis: the README's birthwt analysis at
# pelorin()'s defaults (9 x 5 grid) and as the README calls it (17 x 9 grid),
# with this library and with an older build of the package whose library is
# given as the first argument (for example main's, installed elsewhere), each
# run in a fresh R process on 4 threads; best of 3.
#
#   Rscript bench/defaults.R /path/to/old/library
arguments <- commandArgs(trailingOnly = TRUE)
libraries <- c(new = paste(.libPaths(), collapse = ":"), old = if (length(arguments)) arguments[1L] else NA)
calls <- c(
  default = "pelorin(bwt ~ age + lwt + race + ptl + ht + ui + ftv, data = birthwt, treatment = 'smoke', n.thread = 4L)",
  readme.old = paste("pelorin(bwt ~ age + lwt + race + ptl + ht + ui + ftv, data = birthwt, treatment = 'smoke',",
                     "zetaY = seq(-2, 2, by = 0.25), zetaZ = seq(0, 2, by = 0.25), n.sim = 400, n.thread = 4L)"),
  readme.new = paste("pelorin(bwt ~ age + lwt + race + ptl + ht + ui + ftv, data = birthwt, treatment = 'smoke',",
                     "zetaY = seq(-2, 2, by = 0.25), zetaZ = seq(0, 2, by = 0.25), n.sim = 1000, n.thread = 4L)"))
time_call <- function(library, call) {
  script <- sprintf(paste("suppressMessages(library(pelorin)); data(birthwt, package = 'MASS');",
                          "birthwt$race <- factor(birthwt$race, labels = c('white', 'black', 'other'));",
                          "set.seed(1); cat(system.time(fit <- %s)[['elapsed']])"), call)
  output <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(script)), stdout = TRUE, stderr = FALSE,
                    env = paste0("R_LIBS=", library))
  as.numeric(output[length(output)])
}
cat("birthwt on 4 threads, seconds, best of 3\n")
for (version in names(libraries)) {
  if (is.na(libraries[[version]])) next
  for (name in names(calls)) {
    if ((version == "old" && name == "readme.new") || (version == "new" && name == "readme.old")) next
    seconds <- min(replicate(3L, time_call(libraries[[version]], calls[[name]])))
    cat(sprintf("  %-4s %-11s %6.1f s\n", version, name, seconds))
  }
}
