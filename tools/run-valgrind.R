# Runs pelorin's tests of the two sensitivity routines (the grid's and the
# chains') and of binary outcomes inside an R started under valgrind (see the
# Makefile's valgrind target). Fails when a test fails; valgrind's own exit
# code reports memory errors.
library(testthat)
results <- as.data.frame(test_dir(file.path("pelorin", "tests", "testthat"), filter = "sensitivity|chains|binary-outcome",
                                  package = "pelorin", load_package = "installed",
                                  stop_on_failure = FALSE, reporter = SummaryReporter$new()))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("sensitivity, chains and binary-outcome tests under valgrind: %d passed, %d failed\n", sum(results$passed), failed))
quit(status = if (failed > 0) 1 else 0, save = "no")
