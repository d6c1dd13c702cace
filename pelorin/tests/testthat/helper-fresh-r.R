# Runs lines of R in a fresh Rscript with this session's libraries and
# returns what it printed, each line trimmed. Signals such as Ctrl-C are
# tested there: the test framework's own packages keep SIGINT from reaching R.
# The output goes through a file, not a pipe, so that a worker the script
# started and left behind cannot keep the test waiting for the pipe's end.
run_in_fresh_r <- function(lines) {
  script <- tempfile(fileext = ".R")
  output <- tempfile(fileext = ".txt")
  on.exit(unlink(c(script, output)))
  writeLines(lines, script)
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = output, stderr = FALSE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  trimws(readLines(output))
}

# The lines that make the small data set of the Ctrl-C tests: y, z and x.
interrupt_data_lines <- c(
  "library(pelorin)",
  "set.seed(1)",
  "x <- matrix(rnorm(80), 40, 2)",
  "z <- as.double(rbinom(40, 1, 0.5))",
  "y <- x[, 1] + z + rnorm(40)")
