# The standard methods of a fitted analysis, checked against the draws they
# summarize.

zetaY <- c(-1, 0, 1)
zetaZ <- c(0, 0.5, 1)
surface <- function(y, z) 3 - 2 * y * z

test_that("confint gives posterior quantiles per cell in coef()'s order, selectable by name or position", {
  fit <- synthetic_result(surface, zetaY, zetaZ)
  for (level in c(0.95, 0.5)) {
    intervals <- confint(fit, level = level)
    tails <- c((1 - level) / 2, 1 - (1 - level) / 2)
    expected <- t(matrix(apply(fit$draws, c(2L, 3L), quantile, probs = tails), 2L))
    expect_equal(unname(intervals), expected, info = format(level))
    expect_equal(colnames(intervals), paste(format(100 * tails, trim = TRUE), "%"))
    # The interval of each cell surrounds that cell's estimate.
    expect_true(all(intervals[, 1] < as.vector(coef(fit)) & as.vector(coef(fit)) < intervals[, 2]))
  }
  intervals <- confint(fit)
  expect_equal(rownames(intervals)[4L], "zetaY = -1, zetaZ = 0.5")
  expect_equal(confint(fit, "zetaY = -1, zetaZ = 0.5"), intervals[4L, , drop = FALSE])
  expect_equal(rownames(intervals)[c(2L, 9L)], c("zetaY = 0, zetaZ = 0", "zetaY = 1, zetaZ = 1"))
  expect_equal(confint(fit, c(2, 9)), intervals[c(2, 9), , drop = FALSE])
  expect_error(confint(fit, "zetaY = 7, zetaZ = 0"), "no cell is named \"zetaY = 7, zetaZ = 0\"")
  expect_error(confint(fit, 10), "from 1 to 9")
  expect_error(confint(fit, level = 1), "'level' must be one probability")
  # Values that print alike keep names of their own.
  close <- synthetic_result(surface, c(0.3, 0.1 + 0.2), 0)
  expect_equal(rownames(confint(close)), c("zetaY = 0.3, zetaZ = 0", "zetaY = 0.30000000000000004, zetaZ = 0"))
})

test_that("the summary's coef and data frame carry every cell at the summary's level", {
  fit <- synthetic_result(surface, zetaY, zetaZ)
  s <- summary(fit, level = 0.8)
  table <- coef(s)
  expect_equal(colnames(table), c("Estimate", "Std. Error", "10 %", "90 %"))
  expect_equal(table[, "Estimate"], as.vector(coef(fit)), ignore_attr = TRUE)
  expect_equal(table[, "Std. Error"], as.vector(apply(fit$draws, c(2L, 3L), sd)), ignore_attr = TRUE)
  expect_equal(unname(table[, 3:4]), unname(confint(fit, level = 0.8)))
  expect_equal(as.data.frame(s), as.data.frame(fit, level = 0.8))
  expect_equal(rownames(as.data.frame(s, row.names = rownames(table))), rownames(table))
})

test_that("fitted and residuals refuse with a reason instead of returning NULL", {
  fit <- synthetic_result(surface, zetaY, zetaZ)
  expect_error(fitted(fit), "no single set of fitted values")
  expect_error(residuals(fit), "no single set of residuals")
})

test_that("tidy and glance answer broom's generics with its column names", {
  skip_if_not_installed("generics")
  fit <- synthetic_result(surface, zetaY, zetaZ)
  tidied <- generics::tidy(fit, conf.level = 0.9)
  expect_named(tidied, c("zetaY", "zetaZ", "estimate", "std.error", "conf.low", "conf.high"))
  expect_equal(unname(as.matrix(tidied[c("conf.low", "conf.high")])), unname(confint(fit, level = 0.9)))
  expect_equal(tidied$estimate, as.vector(coef(fit)))
  expect_named(generics::tidy(fit, conf.int = FALSE), c("zetaY", "zetaZ", "estimate", "std.error"))

  glanced <- generics::glance(fit)
  s <- summary(fit)
  expect_equal(nrow(glanced), 1L)
  expect_equal(c(glanced$significance.zetaY, glanced$significance.zetaZ), unname(s$weakest["significance", ]))
  expect_equal(c(glanced$zero.zetaY, glanced$zero.zetaZ), unname(s$weakest["zero", ]))
  expect_equal(c(glanced$estimate, glanced$conf.low, glanced$conf.high),
               c(s$reference$estimate, s$reference$lower, s$reference$upper))
  expect_equal(c(glanced$cells, glanced$draws, glanced$nobs), c(9, 5, 50))
  expect_equal(c(glanced$robustness.interval, glanced$robustness.estimate), s$robustness$r2)
  expect_equal(c(glanced$rhat.max, glanced$ess.min), c(NA_real_, NA_real_))
  fit$grid$rhat <- seq(1, 1.008, length.out = 9)
  fit$grid$ess <- 300:292
  expect_equal(unlist(generics::glance(fit)[c("rhat.max", "ess.min")]), c(rhat.max = 1.008, ess.min = 292))
})

test_that("autoplot draws the threshold contours that plot() draws", {
  skip_if_not_installed("ggplot2")
  fit <- synthetic_result(function(y, z) 2.8 - 2 * y * z^1.5, seq(-2, 2, 0.5), seq(0, 2, 0.5))
  pdf(NULL)
  drawn <- plot(fit)
  dev.off()
  g <- ggplot2::autoplot(fit)
  expect_s3_class(g, "ggplot")
  paths <- g$layers[[which(vapply(g$layers, function(l) inherits(l$geom, "GeomPath") &&
                                    !inherits(l$geom, "GeomContour"), NA))]]$data
  for (kind in c("zero", "significance")) {
    label <- if (kind == "zero") "estimate = 0" else "95% interval starts to contain 0"
    expect_gt(length(drawn[[kind]]), 0L)
    expect_equal(paths$x[paths$kind == label], unlist(lapply(drawn[[kind]], `[[`, "x")), info = kind)
    expect_equal(paths$y[paths$kind == label], unlist(lapply(drawn[[kind]], `[[`, "y")), info = kind)
  }
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(print(g))
  expect_silent(print(ggplot2::autoplot(synthetic_result(surface, 0, zetaZ), outcome.unit = "grams")))
  expect_error(ggplot2::autoplot(fit, outcome.unit = 1), "'outcome.unit'")
})

test_that("autoplot marks what plot() marks: unmixed cells, contour labels, benchmark shapes, a weak estimate", {
  skip_if_not_installed("ggplot2")
  weak <- synthetic_result(function(y, z) 1 - y * z, seq(-2, 2, 0.5), seq(0, 2, 0.5))
  weak$grid$mixed[c(3L, 7L)] <- FALSE
  g <- ggplot2::autoplot(weak)
  marks <- Filter(function(l) inherits(l$geom, "GeomPoint") && identical(l$aes_params$shape, 4), g$layers)
  expect_length(marks, 1L)
  expect_equal(marks[[1L]]$data$zetaY, weak$grid$zetaY[c(3L, 7L)])
  expect_equal(g$labels$caption, "x: cell whose chains did not mix (see summary)")
  labels <- Filter(function(l) inherits(l$geom, "GeomLabel"), g$layers)
  expect_length(labels, 1L)
  expect_true(all(c("-1", "2") %in% labels[[1L]]$data$label))
  expect_true("95% interval starts to exclude 0 (not significant at the cross)" %in%
                g$scales$get_scales("colour")$limits)
  # The benchmark's shape has a legend, as plot()'s has.
  expect_false(is.null(g$scales$get_scales("shape")$guide))
  # Its labels, placed as the plot is drawn, do not overlap.
  close <- weak
  close$confounding$placed <- data.frame(covariate = c("ht", "ui", "lwt"), multiple = 1, r2.outcome = 0.01,
                                         r2.treatment = 0.01, zetaY = c(-0.4, -0.5, -0.45), zetaZ = c(0.1, 0.09, 0.12),
                                         direction = "weakens", stringsAsFactors = FALSE)
  close$confounding$draws <- matrix(rep(close$confounding$draws, 3L), ncol = 3L)
  labels <- Filter(function(l) inherits(l$geom, "GeomCustomAnn"), ggplot2::autoplot(close)$layers)
  expect_length(labels, 1L)
  grDevices::pdf(NULL, 4, 4)
  grid::pushViewport(grid::viewport())
  placed <- grid::makeContent(labels[[1L]]$geom_params$grob)$placed
  grDevices::dev.off()
  expect_equal(nrow(placed), 4L)
  apart <- outer(seq_len(4L), seq_len(4L), Vectorize(function(i, j) i >= j ||
    placed$right[i] <= placed$left[j] + 1e-9 || placed$right[j] <= placed$left[i] + 1e-9 ||
    placed$top[i] <= placed$bottom[j] + 1e-9 || placed$top[j] <= placed$bottom[i] + 1e-9))
  expect_true(all(apart))
  shaped <- which(vapply(g$layers, function(l) "shape" %in% names(l$mapping), NA))
  pdf(NULL)
  on.exit(dev.off())
  expect_equal(ggplot2::layer_data(g, shaped)$shape, 21)
})

test_that("subset chooses rows as lm() does, and nobs counts the observations used", {
  data <- interface_data(60L)
  run <- function(...) {
    set.seed(9)
    allow_unmixed(pelorin(outcome ~ age + group + flag, data, "treated", zetaY = c(0, 1), zetaZ = 0, n.sim = 10L,
                          n.burn.init = 10L, n.burn.cell = 2L, n.thin = 1L, n.thread = 1L, progress = FALSE, ...))
  }
  chosen <- data$age > 25
  direct <- run()
  data_part <- data
  data <- data_part[chosen, ]
  expected <- run()
  data <- data_part
  cutoff <- 25
  for (rows in list(quote(age > cutoff), quote(which(age > cutoff)), quote(-which(age <= cutoff)))) {
    fit <- eval(bquote(run(subset = .(rows))))
    expect_equal(fit$draws, expected$draws, info = deparse(rows))
    expect_equal(nobs(fit), sum(chosen))
  }
  expect_equal(nobs(direct), 60L)
  data$age[1] <- NA
  expect_equal(nobs(suppressWarnings(run(subset = age > cutoff))), sum(chosen[-1]))
  expect_error(run(subset = c(TRUE, FALSE)), "one value per row of 'data' \\(60\\), not 2")
  expect_error(run(subset = c(1, -2)), "all positive or all negative")
  expect_error(run(subset = age > 1000), "'subset' leaves no observations")
  expect_error(run(subset = "age"), "'subset' must be a logical condition")
})
