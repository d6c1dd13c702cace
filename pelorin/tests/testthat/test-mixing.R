# Whether the chains mixed, and the Monte Carlo errors reported beside the
# figures.

test_that("a threshold's error follows the interpolation between its two cells", {
  ns <- asNamespace("pelorin")
  zetaY <- c(-1, -0.5, 0, 0.5)
  surface <- matrix(c(-0.3, 0.2, 0.5, 0.9, 0.4, 0.6, 0.8, 1), 4L)
  errors <- matrix(c(0.05, 0.02, 0.03, 0.01, 0.04, 0.04, 0.04, 0.04), 4L)
  thresholds <- ns$column_thresholds(surface, zetaY, 3L)
  expect_equal(thresholds, c(-0.5 - 0.5 * 0.2 / 0.5, NA))
  mcse <- ns$threshold_mcse(surface, errors, zetaY, thresholds)
  # The same by finite differences of the threshold in each cell's value.
  slope <- function(row) {
    step <- 1e-7
    moved <- surface
    moved[row, 1L] <- moved[row, 1L] + step
    (ns$column_thresholds(moved, zetaY, 3L)[1L] - thresholds[1L]) / step
  }
  expected <- sqrt((slope(1L) * errors[1L, 1L])^2 + (slope(2L) * errors[2L, 1L])^2)
  expect_equal(mcse[1L], expected, tolerance = 1e-5)
  expect_true(is.na(mcse[2L]))
})

test_that("a run with too little burn-in and too few draws is flagged, naming its cells", {
  data <- interface_data(60L)
  set.seed(3)
  # zetaY = 0.5 lies within the bound (0.74 at zetaZ = 0), where a cell's mixing counts.
  expect_warning(fit <- pelorin(outcome ~ age + group + flag, data, "treated", zetaY = c(0, 0.5), zetaZ = c(0, 1),
                                n.sim = 16L, n.burn.init = 0L, n.burn.cell = 0L, n.thin = 1L, n.thread = 2L,
                                progress = FALSE),
                 "^4 of 4 cells did not mix \\(bulk ESS below 100, or R-hat above its chance level rhat.limit, at least 1.01\\).*; summary\\(\\) names them$",
                 class = "pelorin_unmixed_warning")
  cells <- as.data.frame(fit)
  expect_true(all(c("mcse", "ess", "rhat") %in% names(cells)))
  expect_true(all(cells$ess < 100))
  expect_output(print(fit), "Mixing: 4 of 4 cells did not mix \\(bulk ESS below 100, or R-hat above")
  # The methods are quiet; the summary names the cells.
  expect_no_warning(summary <- summary(fit))
  expect_no_warning(glance <- asNamespace("pelorin")$glance.pelorin(fit))
  expect_no_warning(toHTML(fit))
  expect_no_warning(coef(summary(fit)))
  expect_equal(nrow(summary$unmixed), 4L)
  expect_output(print(summary), "4 cells did not mix .* at \\(zetaY,\\szetaZ\\) \\(0, 0\\): R-hat")
  # The per-cell errors are those of the chains' draws.
  first <- matrix(fit$draws[, 1L, 1L], ncol = 2L)
  expect_equal(cells$rhat[1L], asNamespace("pelorin")$rhat(first))
  expect_equal(cells$mcse[1L], asNamespace("pelorin")$mcse_mean(first))

  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  png(file)
  shown <- plot(fit, type = "trace", cells = data.frame(zetaY = 0.5, zetaZ = c(0, 1)))
  dev.off()
  expect_equal(shown, c(2L, 4L))
  png(file)
  expect_equal(plot(fit, type = "trace", cells = c("zetaY = 0.5, zetaZ = 1", "zetaY = 0, zetaZ = 0")), c(4L, 1L))
  dev.off()
  expect_error(plot(fit, type = "trace", cells = 9), "give row numbers of as.data.frame\\(fit\\), from 1 to 4")
  expect_error(plot(fit, type = "trace", cells = "zetaY = 3, zetaZ = 0"), "no cell is named \"zetaY = 3, zetaZ = 0\"")
})

test_that("at zetaZ = 0 the threshold pools both sides of the symmetric column, on the next column's side", {
  zetaY <- seq(-2, 2, by = 0.5)
  zetaZ <- c(0, 1)
  surface <- function(y, z) ifelse(z == 0, ifelse(y < 0, 1 + y / 1.2, 1 - y / 1.4), 1 + y / 0.5)
  fit <- synthetic_result(surface, zetaY, zetaZ)
  expect_equal(summary(fit)$thresholds$zero, c(-1.2, -0.5))
  fit$settings$confounder.prob <- 0.5
  expect_equal(summary(fit)$thresholds$zero, c(-1.3, -0.5))
  # Without a threshold elsewhere, the nearer side gives the sign.
  one_column <- synthetic_result(surface, zetaY, 0)
  one_column$settings$confounder.prob <- 0.5
  expect_equal(summary(one_column)$thresholds$zero, -1.3)
})

test_that("a cell's R-hat or ESS named as beyond its limit reads as beyond it", {
  ns <- asNamespace("pelorin")
  table <- data.frame(zetaY = c(0, 1, 2), zetaZ = 0, rhat = c(1.0104, 1.002, 1.003), ess = c(300.4, 99.6, 500),
                      mixed = c(FALSE, FALSE, TRUE))
  expect_equal(ns$unmixed_cell_text(ns$unmixed_cells(table)),
               "(0, 0): R-hat 1.0104, ESS 300; (1, 0): R-hat 1.002, ESS 99.6")
})

test_that("the draws go to posterior chain by chain, and chains of fewer than four draws have no diagnostics", {
  data <- interface_data(60L)
  set.seed(5)
  fit <- allow_unmixed(pelorin(outcome ~ age + group + flag, data, "treated", zetaY = c(0, 0.5), zetaZ = c(0, 1),
                               n.sim = 41L, n.chain = 2L, n.burn.init = 20L, n.burn.cell = 5L, n.thin = 1L,
                               n.thread = 2L, progress = FALSE))
  draws <- as.array(fit)
  # 41 draws over two chains: the first chain's 21st is dropped.
  expect_equal(dim(draws), c(20L, 2L, 4L))
  expect_identical(dimnames(draws)$variable, c("ATE[1,1]", "ATE[2,1]", "ATE[1,2]", "ATE[2,2]"))
  expect_identical(draws[, 2L, 3L], fit$draws[fit$chains$chain == 2L, 1L, 2L])
  expect_identical(draws[, 1L, 4L], fit$draws[which(fit$chains$chain == 1L)[1:20], 2L, 2L])
  skip_if_not_installed("posterior")
  summarised <- posterior::summarise_draws(posterior::as_draws(fit), "rhat", "ess_bulk", "mcse_mean")
  cells <- as.data.frame(fit)
  expect_equal(as.numeric(summarised$rhat), cells$rhat)
  expect_equal(as.numeric(summarised$ess_bulk), cells$ess)
  expect_equal(as.numeric(summarised$mcse_mean), cells$mcse)

  set.seed(6)
  short <- pelorin(outcome ~ age + group + flag, data, "treated", zetaY = c(0, 0.5), zetaZ = 0, n.sim = 30L,
                   n.chain = 20L, n.burn.init = 5L, n.burn.cell = 2L, n.thin = 1L, n.thread = 2L, progress = FALSE)
  expect_true(all(is.na(as.data.frame(short)[c("rhat", "ess", "mcse", "mixed")])))
})

test_that("the mark fires on chains that hold separate levels and almost never on chains that agree", {
  ns <- asNamespace("pelorin")
  ar1 <- function(n, phi) {
    as.vector(stats::filter(rnorm(n, sd = sqrt(1 - phi^2)), phi, method = "recursive", init = rnorm(1L)))
  }
  marked <- function(chains, phi, apart) {
    mean(replicate(100L, {
      draws <- vapply(seq_len(chains), function(k) ar1(2000L / chains, phi), numeric(2000L / chains))
      draws[, 1L] <- draws[, 1L] + apart
      !ns$cells_mixed(ns$rhat(draws), ns$ess_bulk(draws), ns$rhat_threshold(ns$ess_within_chains(draws), chains))
    }))
  }
  set.seed(24)
  # Chains of a few hundred effective draws each, one of them a within-chain
  # sd away from the others in the cases that must be marked.
  cases <- expand.grid(chains = c(2L, 4L), phi = c(0, 0.7))
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    label <- sprintf("%d chains, AR(1) %s", case$chains, case$phi)
    expect_lte(marked(case$chains, case$phi, 0), 0.05, label = label)
    expect_gte(marked(case$chains, case$phi, 1), 0.95, label = label)
  }
})
