# Runs one package's testthat suite against the installed package and writes
# "passed failed" to the given file.
args <- commandArgs(TRUE)
package <- args[1]
summary_file <- args[2]

library(testthat)
results <- as.data.frame(test_dir(file.path(package, "tests", "testthat"), package = package,
                                  load_package = "installed", stop_on_failure = FALSE,
                                  reporter = ProgressReporter$new(show_praise = FALSE)))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$passed)
writeLines(sprintf("%d %d", passed, failed), summary_file)
quit(status = if (failed > 0) 1 else 0)
