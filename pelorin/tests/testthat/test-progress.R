# Durations as the console shows them, and the progress switch.

test_that("durations read as seconds, minutes or hours", {
  format_duration <- asNamespace("pelorin")$format_duration
  # The table of wendle's tests and of the native formatter's.
  cases <- c("0.0s" = 0, "8.5s" = 8.533241, "59.9s" = 59.94, "1m 00s" = 59.96, "1m 05s" = 65.4,
             "59m 59s" = 3599.4, "1h 00m" = 3599.6, "1h 00m" = 3629, "1h 01m" = 3631, "2h 03m" = 7380,
             "0.0s" = NA, "0.0s" = -3, "0.0s" = Inf)
  expect_equal(format_duration(unname(cases)), names(cases))
})

test_that("progress must be TRUE or FALSE", {
  data <- interface_data()
  for (value in list(NA, "yes", c(TRUE, FALSE))) {
    expect_error(pelorin(outcome ~ age, data, "treated", progress = value), "'progress' must be TRUE or FALSE")
  }
})
