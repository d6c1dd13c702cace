# Runs lines of R in a fresh Rscript with this session's libraries and
# returns what it printed, each line trimmed. Signals such as Ctrl-C are
# tested there: the test framework's own packages keep SIGINT from reaching R.
# The output goes through a file, not a pipe, so that a worker the script
# started and left behind cannot keep the test waiting for the pipe's end.
# With own_group, the fresh R leads a process group of its own, which its
# workers join, so that Ctrl-C's signal can reach them all, as a terminal's
# does.
run_in_fresh_r <- function(lines, own_group = FALSE) {
  script <- tempfile(fileext = ".R")
  output <- tempfile(fileext = ".txt")
  on.exit(unlink(c(script, output)))
  writeLines(lines, script)
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- if (own_group) "setsid" else rscript
  arguments <- if (own_group) c(rscript, script) else script
  system2(command, arguments, stdout = output, stderr = FALSE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  trimws(readLines(output))
}

# Lines that define, in a fresh R, interrupt_when(file): Ctrl-C's signal is
# sent to this process (with group = TRUE, to its process group, workers and
# all) once the file exists, a sign that the run is under way; and
# since_interrupt(), the seconds since it was sent.
interrupt_lines <- c(
  "interrupt_when <- function(file, group = FALSE) {",
  "  sent <<- tempfile()",
  "  target <- if (group) paste0('-', Sys.getpid()) else Sys.getpid()",
  "  system(sprintf('(while [ ! -e %s ]; do sleep 0.02; done; touch %s; kill -s INT -- %s)', file, sent, target),",
  "         wait = FALSE)",
  "}",
  "since_interrupt <- function() as.numeric(difftime(Sys.time(), file.mtime(sent), units = 'secs'))")

# The lines that make the small data set of the Ctrl-C tests: y, z and x.
interrupt_data_lines <- c(
  "library(pelorin)",
  "set.seed(1)",
  "x <- matrix(rnorm(80), 40, 2)",
  "z <- as.double(rbinom(40, 1, 0.5))",
  "y <- x[, 1] + z + rnorm(40)")
