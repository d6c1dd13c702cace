# Durations and progress lines as the console shows them.

test_that("durations read as seconds, minutes or hours", {
  format_duration <- asNamespace("pelorin")$format_duration
  cases <- c("0.0s" = 0, "8.5s" = 8.533241, "59.9s" = 59.94, "1m 00s" = 59.96, "1m 05s" = 65.4,
             "59m 59s" = 3599.4, "1h 00m" = 3599.6, "2h 03m" = 7380, "0.0s" = NA, "0.0s" = -3)
  expect_equal(format_duration(unname(cases)), names(cases))
})

test_that("a progress line gives the cells done, the time so far and the time left", {
  format_progress <- asNamespace("pelorin")$format_progress
  expect_equal(format_progress(0, 45, 1), "cells 0/45, elapsed 1.0s, left ?")
  expect_equal(format_progress(15, 45, 10), "cells 15/45, elapsed 10.0s, left 20.0s")
  expect_equal(format_progress(45, 45, 70), "cells 45/45, elapsed 1m 10s, left 0s")
})

test_that("progress must be TRUE or FALSE", {
  data <- interface_data()
  for (value in list(NA, "yes", c(TRUE, FALSE))) {
    expect_error(pelorin(outcome ~ age, data, "treated", progress = value), "'progress' must be TRUE or FALSE")
  }
})
