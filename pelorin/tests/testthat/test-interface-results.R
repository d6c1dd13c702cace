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
    # Weakest by the larger partial R2 (residual sd 1, p = 1/2, so zetaY^2 / 4
    # with the outcome and zetaZ^2 / 4 / (1 + zetaZ^2 / 4) with the treatment):
    # at zetaZ = 1.5 the treatment's alone exceeds the outcome's at zetaZ = 1
    # (0.36 against 0.45^2 / 4), but not the outcome's 1.4^2 / 4 = 0.49.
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
  # Not significant without confounding: the thresholds are where the
  # interval, [estimate - 1.9, estimate + 1.9], first excludes zero.
  weak <- summary(synthetic_result(function(y, z) 1 - y * z, zetaY, zetaZ))
  expect_false(weak$significant)
  expect_equal(weak$thresholds$significance, c(NA, -1.8, -0.9, -0.6, -0.45))
  expect_equal(weak$robustness["interval", "r2"], 0)
  printed <- capture.output(print(weak))
  expect_true(any(grepl("contains zero without confounding: the estimate is not significant", printed)))
  expect_true(any(grepl("first excludes zero: zetaY = -0.9, zetaZ = 1", printed, fixed = TRUE)))
  expect_true(any(grepl("interval excludes 0", printed, fixed = TRUE)))
  expect_false(any(grepl("first contains zero", printed, fixed = TRUE)))
  expect_equal(weak$key.cells$cell[2L], "interval excludes zero")
  expect_false(any(grepl("interval contains zero", c(toLatex(weak), toHTML(weak)), fixed = TRUE)))
  never <- summary(synthetic_result(function(y, z) 0.5 + 0 * y, zetaY, zetaZ))
  expect_output(print(never), "nowhere on the grid: no confounder within it makes the estimate significant")
})

test_that("the robustness value is where the diagonal of equal partial R2 first changes the conclusion", {
  # Bilinear in zetaY and zetaZ, so interpolation along the diagonal is exact;
  # with residual sd 1 and p = 1/2 (and no propensities, so U's variance given
  # the treatment is 1/4) the diagonal is zetaZ = t, zetaY = t / sqrt(1 + t^2/4)
  # (for a positive estimate), of partial R2 t^2/4 / (1 + t^2/4), and
  # 2 zetaY zetaZ reaches c at t_c.
  r2 <- function(t) t^2 / 4 / (1 + t^2 / 4)
  diagonal_zetaY <- function(t) t / sqrt(1 + t^2 / 4)
  t_at <- function(c) uniroot(function(t) 2 * t * diagonal_zetaY(t) - c, c(0, 2), tol = 1e-12)$root
  cases <- list(positive = function(y, z) 2.8 - 2 * y * z, negative = function(y, z) -2.8 - 2 * y * z)
  for (name in names(cases)) {
    s <- summary(synthetic_result(cases[[name]], zetaY, zetaZ))
    r <- s$robustness
    sign <- if (name == "positive") 1 else -1
    expect_equal(r["interval", "r2"], r2(t_at(0.9)), tolerance = 1e-6, info = name)
    expect_equal(r["estimate", "r2"], r2(t_at(2.8)), tolerance = 1e-6, info = name)
    expect_equal(r["estimate", "zetaY"], sign * diagonal_zetaY(t_at(2.8)), tolerance = 1e-6, info = name)
    expect_equal(r["estimate", "zetaZ"], t_at(2.8), tolerance = 1e-6, info = name)
    # A multiple of the strongest covariate, "far", of strength sqrt(0.9 * 0.01).
    expect_identical(attr(r, "strongest"), "far")
    expect_equal(r["interval", "multiple"], r2(t_at(0.9)) / sqrt(0.009), tolerance = 1e-6, info = name)
    expect_true(all(r$reached), info = name)
    printed <- capture.output(print(s))
    expect_match(printed[3L], "^Robustness value", info = name)
    expect_true(any(grepl(sprintf("estimate reaches zero: partial R2 %s", format(signif(r2(t_at(2.8)), 4L))),
                          printed, fixed = TRUE)), info = name)
    expect_output(print(synthetic_result(cases[[name]], zetaY, zetaZ)), "Robustness value")
  }
  steady <- summary(synthetic_result(function(y, z) 10 + 0 * y, zetaY, zetaZ))$robustness
  expect_false(any(steady$reached))
  # The diagonal leaves the grid at zetaZ = 2.
  expect_equal(steady$grid.edge, rep(r2(2), 2L))
  expect_output(print(summary(synthetic_result(function(y, z) 10 + 0 * y, zetaY, zetaZ))),
                "beyond the grid \\(> 0.5\\); a wider grid")
  # A grid that does not hold no confounding has no diagonal from it.
  away <- summary(synthetic_result(function(y, z) 2.8 - 2 * y * z, zetaY, c(1, 2)))
  expect_match(attr(away$robustness, "note"), "does not span")
  # Where the cells' Monte Carlo errors are known they carry over to the value.
  ns <- asNamespace("pelorin")
  fit <- synthetic_result(cases$positive, zetaY, zetaZ)
  surfaces <- ns$conclusion_surfaces(fit, 0.95)
  spread <- matrix(0.1, length(zetaY), length(zetaZ))
  with_error <- ns$robustness_values(fit, surfaces, list(estimate = spread, significance = spread))
  expected <- (r2(t_at(2.9)) - r2(t_at(2.7))) / 2
  expect_equal(with_error["estimate", "mc.error"], expected, tolerance = 1e-6)
})

test_that("the summary lists the benchmarks with their cells' estimates, and what lies off the grid", {
  fit <- synthetic_result(falling, zetaY, zetaZ)
  s <- summary(fit)
  expect_identical(names(s$benchmarks)[1:5], c("covariate", "multiple", "estimate", "lower", "upper"))
  expect_equal(s$benchmarks$estimate, falling(0.5, 0.4))
  expect_equal(s$benchmarks$upper - s$benchmarks$estimate, 1.9)
  expect_equal(summary(fit, level = 0.5)$benchmarks$upper - s$benchmarks$estimate, 1)
  expect_identical(s$off.grid$covariate, "far")
  printed <- capture.output(print(s))
  expect_true(any(grepl("^ +near +1x .* weakens$", printed)))
  expect_true(any(grepl("Off the grid, so not on the plot: 1x far (zetaY = 50, zetaZ = 0.2)", printed, fixed = TRUE)))
  expect_true(any(grepl("Not placed, .*: 2x far", printed)))
  # A confounder whose adjustment would strengthen the effect says so, in words.
  fit$confounding$placed$direction <- "strengthens"
  expect_true(any(grepl("^ +near +1x .* strengthens$", capture.output(print(summary(fit))))))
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
  expect_named(cells, c("zetaY", "zetaZ", "estimate", "sd", "lower", "upper", "zetaY.bound", "feasible", "mcse",
                        "ess", "rhat", "mcse.lower", "mcse.upper", "rhat.limit", "mixed"))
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
  expect_equal(sum(grepl("\\\\begin\\{tabular\\}", latex)), 4L)
  expect_true(any(grepl("^interval contains 0 & \\$0\\.[0-9]+\\$ & not available &", latex)))
  at_near <- signif(falling(0.5, 0.4) + c(0, -1.9, 1.9), 3L)
  expect_true(any(grepl(sprintf("near & 1x & $0.05$ & $0.04$ & $0.5$ & $0.4$ & $%s$ & $[%s, %s]$ & weakens \\\\",
                                at_near[1L], at_near[2L], at_near[3L]), latex, fixed = TRUE)))
  expect_true(any(grepl("^no confounding & \\$0\\$ & \\$0\\$ & \\$2.8\\$", latex)))
  expect_true(any(grepl("^\\$1\\$ & \\$0.45\\$ & \\$1.4\\$", latex)))
  expect_true(any(grepl("95\\\\% interval", latex)))
  html <- toHTML(summary(fit))
  expect_true(any(grepl("<td>interval contains zero</td><td>0.5</td><td>1</td>", html, fixed = TRUE)))
  expect_true(any(grepl("<td>1</td><td>0.45</td><td>1.4</td>", html, fixed = TRUE)))
  expect_true(any(grepl(sprintf("<td>near</td><td>1x</td><td>0.05</td><td>0.04</td><td>0.5</td><td>0.4</td><td>%s</td>",
                                signif(falling(0.5, 0.4), 3L)), html, fixed = TRUE)))
  expect_true(any(grepl("<td>estimate reaches 0</td>", html, fixed = TRUE)))
  expect_output(print(html), "<table")
  # Without benchmarks the benchmark table is left out.
  bare <- fit
  bare$confounding$placed <- bare$confounding$placed[0L, ]
  bare$confounding$draws <- bare$confounding$draws[, 0L, drop = FALSE]
  expect_equal(sum(grepl("\\\\begin\\{tabular\\}", toLatex(bare))), 3L)
  expect_false(any(grepl("pelorin-benchmarks", toHTML(bare), fixed = TRUE)))
  fit$data$outcome <- "a_b & <c>"
  expect_true(any(grepl("a\\_b \\& <c>", toLatex(fit), fixed = TRUE)))
  expect_true(any(grepl("a_b &amp; &lt;c&gt;", toHTML(fit), fixed = TRUE)))
})

test_that("knitr renders each table as is in its own kind of document, and as text elsewhere", {
  skip_if_not_installed("knitr")
  fit <- synthetic_result(falling, zetaY, zetaZ)
  html <- toHTML(fit)
  latex <- toLatex(fit)
  old <- knitr::opts_knit$get("rmarkdown.pandoc.to")
  on.exit(knitr::opts_knit$set(rmarkdown.pandoc.to = old))
  for (to in c("html", "latex")) {
    knitr::opts_knit$set(rmarkdown.pandoc.to = to)
    own <- if (to == "html") html else latex
    other <- if (to == "html") latex else html
    expect_s3_class(knitr::knit_print(own), "knit_asis")
    expect_equal(as.character(knitr::knit_print(own)), paste(own, collapse = "\n"))
    expect_output(expect_false(inherits(knitr::knit_print(other), "knit_asis")))
  }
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
