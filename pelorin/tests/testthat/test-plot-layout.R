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

test_that("a contour label moves off a benchmark that sits in the middle of its line", {
  # Horizontal contours; the -500 line runs along zetaY = -0.25 with its
  # middle at zetaZ = 1, where the benchmark "ht" and its label sit.
  fit <- synthetic_result(function(y, z) 1000 * y - 250 + 0 * z, zetaY, zetaZ)
  fit$confounding$placed[c("covariate", "zetaY", "zetaZ")] <- list("ht", -0.25, 0.95)
  fit$confounding$covariates <- fit$confounding$covariates[0, ]
  png(tempfile())
  on.exit(dev.off())
  boxes <- attr(plot(fit), "contour.labels")
  label <- boxes[boxes$label == "-500", ]
  expect_equal(nrow(label), 1L)
  text <- asNamespace("pelorin")$benchmark_layout(fit, 0.95)$label
  covariate_right <- 0.95 + 0.4 * par("cxy")[1] * 0.8 + strwidth(text, cex = 0.8)
  expect_true(label$right < 0.95 || label$left > covariate_right)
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

test_that("a plot without threshold lines or benchmarks on the grid is drawn", {
  fit <- synthetic_result(function(y, z) 100 + 10 * y + z, c(-1, 0, 1), c(0, 1))
  fit$confounding$placed$zetaY <- 40
  fit$confounding$covariates$zetaY <- c(40, 50)
  pdf(NULL)
  on.exit(dev.off())
  drawn <- plot(fit)
  expect_equal(lengths(drawn), c(zero = 0L, significance = 0L))
  expect_gte(NROW(attr(drawn, "contour.labels")), 1L)
})
