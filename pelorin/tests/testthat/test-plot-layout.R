# The contour plot as a figure: labels inside the frame on the devices papers
# use, and its options checked.

zetaY <- seq(-2, 2, by = 0.5)
zetaZ <- seq(0, 2, by = 0.5)
steep <- function(y, z) 800 * y - 300 - 400 * z * y

test_that("contour labels stay inside the frame at 480 x 480 pixels and 7 x 7 inches", {
  fit <- synthetic_result(steep, zetaY, zetaZ)
  devices <- list(png = function(file) png(file), pdf = function(file) pdf(file, 7, 7))
  for (device in names(devices)) {
    for (second in c(FALSE, TRUE)) {
      file <- tempfile()
      devices[[device]](file)
      drawn <- plot(fit, outcome.unit = "grams", second.axis = second)
      usr <- par("usr")
      dev.off()
      boxes <- attr(drawn, "contour.labels")
      info <- paste(device, second)
      expect_gte(NROW(boxes), 3L)
      expect_true(all(boxes$left > usr[1] & boxes$right < usr[2] & boxes$bottom > usr[3] & boxes$top < usr[4]),
                  info = info)
    }
  }
})

test_that("the plot's unit and axis options are checked", {
  fit <- synthetic_result(steep, zetaY, zetaZ)
  pdf(NULL)
  on.exit(dev.off())
  for (unit in list(3, c("g", "kg"), NA_character_, "")) {
    expect_error(plot(fit, outcome.unit = unit), "'outcome.unit' must be one non-empty string")
  }
  expect_error(plot(fit, second.axis = NA), "'second.axis' must be TRUE or FALSE")
})

test_that("large outcomes are labelled in plain numbers", {
  fit <- synthetic_result(function(y, z) 1e5 * (y * (1 + z) - 1), zetaY, zetaZ, offsets = 1e4 * (-2:2))
  pdf(NULL)
  on.exit(dev.off())
  labels <- attr(plot(fit), "contour.labels")$label
  expect_true(length(labels) > 0L && !any(grepl("e", labels)))
  expect_true("-200000" %in% labels)
})
