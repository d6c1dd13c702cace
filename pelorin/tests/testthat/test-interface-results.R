zetaY <- seq(-2, 2, by = 0.5)
zetaZ <- seq(0, 2, by = 0.5)
# Linear in zetaY along every column, so the interpolated thresholds are exact.
# The offsets -2..2 put the 95% bounds at the mean -+ 1.9.
falling <- function(y, z) 2.8 - 2 * y * z^1.5
expected_significance <- c(NA, 0.45 / c(0.5, 1, 1.5, 2)^1.5)
expected_zero <- c(NA, NA, 1.4 / c(1, 1.5, 2)^1.5)

test_that("the summary finds where the interval first contains zero and where the estimate crosses it", {
  cases <- list(
    positive = list(surface = falling, flip = 1),
    negative = list(surface = function(y, z) -falling(y, z), flip = 1),
    "negative, undone by negative zetaY" = list(surface = function(y, z) -falling(-y, z), flip = -1))
  for (name in names(cases)) {
    case <- cases[[name]]
    s <- summary(synthetic_result(case$surface, zetaY, zetaZ))
    expect_equal(s$thresholds$significance, case$flip * expected_significance, info = name)
    expect_equal(s$thresholds$zero, case$flip * expected_zero, info = name)
    expect_equal(s$weakest["significance", ], c(zetaY = case$flip * 0.45, zetaZ = 1), info = name)
    expect_equal(s$weakest["zero", ], c(zetaY = case$flip * 1.4 / 1.5^1.5, zetaZ = 1.5), info = name)
    expect_true(s$significant, info = name)
  }
})

test_that("the contours the plot draws pass through the thresholds the summary reports", {
  on_column <- function(lines, z) unlist(lapply(lines, function(l) l$y[abs(l$x - z) < 1e-12]))
  for (sign in c(1, -1)) {
    fit <- synthetic_result(function(y, z) sign * falling(y, z), zetaY, zetaZ)
    s <- summary(fit)
    file <- tempfile(fileext = ".png")
    png(file, width = 800, height = 640)
    drawn <- plot(fit)
    dev.off()
    expect_gt(file.size(file), 0)
    # Independently of the plot: the public estimate and interval tables.
    cells <- as.data.frame(fit)
    bound <- matrix(if (sign > 0) cells$lower else cells$upper, length(zetaY))
    independent <- list(zero = contourLines(zetaZ, zetaY, t(coef(fit)), levels = 0),
                        significance = contourLines(zetaZ, zetaY, t(bound), levels = 0))
    for (what in c("zero", "significance")) {
      for (j in which(!is.na(s$thresholds[[what]]))) {
        expect_true(any(abs(on_column(drawn[[what]], zetaZ[j]) - s$thresholds[[what]][j]) < 1e-9),
                    info = paste(sign, what, j))
        expect_true(any(abs(on_column(independent[[what]], zetaZ[j]) - s$thresholds[[what]][j]) < 1e-9),
                    info = paste(sign, what, j))
      }
    }
  }
})

test_that("a conclusion that never changes and one that fails at once are told apart", {
  steady <- summary(synthetic_result(function(y, z) 10 + 0 * y, zetaY, zetaZ))
  expect_true(all(is.na(steady$thresholds$significance)))
  expect_true(all(is.na(steady$weakest)))
  expect_output(print(steady), "not within the grid")
  weak <- summary(synthetic_result(function(y, z) 1 - y * z, zetaY, zetaZ))
  expect_false(weak$significant)
  expect_equal(weak$thresholds$significance, rep(0, length(zetaZ)))
  expect_output(print(weak), "contains zero even there")
})

test_that("the key cells are the first cells past each threshold, one row for a cell that is both", {
  apart <- summary(synthetic_result(falling, zetaY, zetaZ))$key.cells
  expect_equal(apart$cell, c("no confounding", "interval contains zero", "estimate crosses zero"))
  expect_equal(apart$zetaY, c(0, 0.5, 1))
  expect_equal(apart$zetaZ, c(0, 1, 1.5))
  together <- summary(synthetic_result(falling, zetaY, zetaZ, offsets = c(-0.1, -0.05, 0, 0.05, 0.1)))$key.cells
  expect_equal(together$cell, c("no confounding", "interval contains zero, estimate crosses zero"))
  expect_equal(together$zetaY, c(0, 1))
})

test_that("the grid table, coef and the draws agree", {
  fit <- synthetic_result(falling, zetaY, zetaZ)
  cells <- as.data.frame(fit)
  expect_named(cells, c("zetaY", "zetaZ", "estimate", "sd", "lower", "upper", "mcse", "ess", "rhat",
                        "mcse.lower", "mcse.upper"))
  expect_equal(nrow(cells), length(zetaY) * length(zetaZ))
  expect_equal(cells$estimate, as.vector(outer(zetaY, zetaZ, falling)))
  expect_equal(cells$sd, rep(sd(-2:2), nrow(cells)))
  expect_equal(cells$upper - cells$estimate, rep(1.9, nrow(cells)))
  expect_equal(dim(coef(fit)), c(length(zetaY), length(zetaZ)))
  expect_equal(coef(fit)[3, 4], falling(zetaY[3], zetaZ[4]))
  expect_equal(as.data.frame(fit, level = 0.5)$upper - cells$estimate, rep(1, nrow(cells)))
  expect_error(as.data.frame(fit, level = 95), "'level' must be one probability")
  expect_output(print(fit), "Estimate at zetaY = 0, zetaZ = 0: 2.8")
})

test_that("the LaTeX and HTML tables carry the key cells and the thresholds", {
  fit <- synthetic_result(falling, zetaY, zetaZ)
  latex <- toLatex(fit)
  expect_s3_class(latex, "Latex")
  expect_equal(sum(grepl("\\\\begin\\{tabular\\}", latex)), 2L)
  expect_true(any(grepl("^no confounding & \\$0\\$ & \\$0\\$ & \\$2.8\\$", latex)))
  expect_true(any(grepl("^\\$1\\$ & \\$0.45\\$ & \\$1.4\\$", latex)))
  expect_true(any(grepl("95\\\\% interval", latex)))
  html <- toHTML(summary(fit))
  expect_true(any(grepl("<td>interval contains zero</td><td>0.5</td><td>1</td>", html, fixed = TRUE)))
  expect_true(any(grepl("<td>1</td><td>0.45</td><td>1.4</td>", html, fixed = TRUE)))
  expect_output(print(html), "<table")
  fit$data$outcome <- "a_b & <c>"
  expect_true(any(grepl("a\\_b \\& <c>", toLatex(fit), fixed = TRUE)))
  expect_true(any(grepl("a_b &amp; &lt;c&gt;", toHTML(fit), fixed = TRUE)))
})

test_that("grids with one row or one column are plotted as profiles", {
  for (grid in list(list(y = 0, z = zetaZ), list(y = zetaY, z = 1), list(y = 0.5, z = 1))) {
    fit <- synthetic_result(falling, grid$y, grid$z)
    file <- tempfile(fileext = ".png")
    png(file)
    expect_silent(plot(fit))
    dev.off()
    expect_gt(file.size(file), 0)
  }
})
