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

test_that("the legend fits the device's width, also with the note of an estimate not significant", {
  weak <- synthetic_result(function(y, z) 1 - y * z, zetaY, zetaZ)
  for (size in list(c(480, 480, 72), c(1000, 800, 110))) {
    png(tempfile(), width = size[1L], height = size[2L], res = size[3L])
    across <- attr(plot(weak), "legend")
    dev.off()
    expect_true(across[1L] >= 0 && across[2L] <= 1, info = paste(size[1:2], collapse = " x "))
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

test_that("labels of close benchmarks never cover one another, a contour label or the cross", {
  # Six benchmarks close together near the cross, as strong covariates and
  # their multiples lie, and a grey covariate among them.
  fit <- synthetic_result(function(y, z) 300 * y - 250 + 100 * z, zetaY, zetaZ)
  fit$confounding$placed <- data.frame(covariate = rep(c("ht", "ui"), 3L), multiple = rep(1:3, each = 2L),
                                       r2.outcome = 0.01, r2.treatment = 0.01,
                                       zetaY = c(-0.39, -0.5, -0.57, -0.73, -0.71, -0.93),
                                       zetaZ = c(0.1, 0.09, 0.14, 0.13, 0.18, 0.16), direction = "weakens",
                                       stringsAsFactors = FALSE)
  fit$confounding$draws <- matrix(rep(fit$confounding$draws, 6L), ncol = 6L)
  fit$confounding$covariates$zetaY[1L] <- -0.33
  fit$confounding$covariates$zetaZ[1L] <- 0.16
  # Boxes that meet at an edge, as stacked labels do, do not overlap.
  overlaps <- function(a, b, slack = 1e-9) {
    outer(seq_len(nrow(a)), seq_len(nrow(b)), Vectorize(function(i, j)
      a$left[i] < b$right[j] - slack && b$left[j] < a$right[i] - slack && a$bottom[i] < b$top[j] - slack &&
        b$bottom[j] < a$top[i] - slack))
  }
  for (size in list(c(480, 480, 72), c(1000, 800, 110))) {
    png(tempfile(), width = size[1L], height = size[2L], res = size[3L])
    drawn <- plot(fit)
    cross <- asNamespace("pelorin")$cross_box(0, 0)
    dev.off()
    info <- paste(size[1:2], collapse = " x ")
    labels <- attr(drawn, "benchmark.labels")
    contours <- attr(drawn, "contour.labels")
    expect_equal(nrow(labels), 7L, info = info)
    among <- overlaps(labels, labels)
    expect_false(any(among[upper.tri(among)]), info = info)
    expect_false(any(overlaps(labels, contours)), info = info)
    cross <- data.frame(left = cross[1L], bottom = cross[2L], right = cross[3L], top = cross[4L])
    expect_false(any(overlaps(rbind(labels[names(cross)], contours[names(cross)]), cross)), info = info)
    # Stacked in their points' order, from the top.
    benchmarks <- labels[!is.na(labels$symbol), ]
    expect_equal(order(-benchmarks$y), order(-benchmarks$zetaY), info = info)
  }
})

test_that("the colour key spans the values reached, keeps white at no effect and ticks ratios at round values", {
  ns <- asNamespace("pelorin")
  key <- ns$colour_scale(c(-1300, -20, 684))
  step <- diff(key$breaks)[1L]
  expect_true(min(key$breaks) <= -1300 && min(key$breaks) > -1300 - step)
  expect_true(max(key$breaks) >= 684 && max(key$breaks) < 684 + step)
  expect_length(key$colours, length(key$breaks) - 1L)
  # The bands beside no effect take the middle of the symmetric palette, and
  # the deepest blue is the palette's end, as far from white as -1300 is.
  reach <- max(-min(key$breaks), max(key$breaks)) / step
  full <- grDevices::hcl.colors(2 * reach, "Blue-Red 3")
  above <- which(key$breaks == 0)
  expect_equal(key$colours[c(above - 1L, above)], full[c(reach, reach + 1)])
  expect_equal(key$colours[1L], full[1L])
  expect_true(all(key$at >= min(key$breaks) & key$at <= max(key$breaks)))
  # Ratios, coloured by their logarithm.
  cases <- list(list(range = c(0.22, 4.5), labels = c("0.25", "0.5", "1", "2", "4")),
                list(range = c(0.4, 1.2), labels = c("0.4", "0.6", "0.8", "1", "1.2")),
                list(range = c(0.01, 100), labels = c("0.01", "0.1", "1", "10", "100")))
  for (case in cases) {
    ticks <- ns$ratio_ticks(log(case$range))
    expect_equal(ticks$labels, case$labels, info = paste(case$range, collapse = "-"))
    expect_equal(exp(ticks$at), as.numeric(case$labels), info = paste(case$range, collapse = "-"))
  }
})
