# Chains that start apart, and the mark on cells whose chains disagree.

start_data <- function(n, seed) {
  set.seed(seed)
  x <- matrix(rnorm(2 * n), n, 2)
  u <- rbinom(n, 1, 0.5)
  z <- as.double(-0.4 + 0.8 * u + 0.5 * x[, 1] + rnorm(n) > 0)
  list(y = 1 + 0.8 * x[, 1] + 0.5 * x[, 2] + z + u + rnorm(n, sd = 1.7), z = z, x = x)
}

test_that("a chain starts from the confounder it is given, and a malformed start is refused", {
  data <- start_data(80L, 1L)
  set.seed(2)
  streams <- asNamespace("pelorin")$lecuyer_streams(2L)
  # With no burn-in, the first draws at a strong confounder still carry the
  # start: U = z moves the effect down by about zetaY, U = 1 - z up.
  starts <- list(data$z, 1 - data$z)
  chains <- lapply(1:2, function(k) list(cells = 1L, n.sim = 3L, seed = streams[[1]], start = starts[[k]]))
  call_routine <- function(chains) {
    .Call(pelorin:::pelorin_fitSensitivityChains, data$y, data$z, data$x, cbind(data$x, 1 - data$z), 3, 0, 0.5,
          "ATE", structure(list(maxIter = 30L), class = "probitEMTreatmentModel"),
          list(n.burn.init = 0L, n.burn.cell = 0L, n.thin = 1L, n.thread = 1L), chains)$chains
  }
  first <- vapply(call_routine(chains), function(chain) chain$estimate[1L, 1L], 0)
  expect_gt(first[2L] - first[1L], 3)
  bad <- list(c(data$z[-1L]), replace(data$z, 1L, 0.5), as.integer(data$z))
  for (start in bad) {
    chains[[1L]]$start <- start
    expect_error(call_routine(chains[1L]), "chains[[1]]$start must be a real vector of 0s and 1s, one per observation",
                 fixed = TRUE)
  }
})

test_that("every even replicate starts from U on the units the first cell's zetaY least favours", {
  ns <- asNamespace("pelorin")
  data <- start_data(40L, 2L)
  arguments <- list(y = data$y, z = data$z, x = data$x)
  residuals <- lm.fit(cbind(1, data$x, data$z), data$y)$residuals
  cells <- data.frame(zetaY = c(-2, 0, 2), zetaZ = 0)
  chains <- ns$chain_layout(c(3L, 2L, 1L), 3L, 30L)
  chains <- ns$add_starts(chains, arguments, cells$zetaY)
  # One stretch per cell here; replicate 2 of each starts from the far side.
  expect_equal(vapply(chains, function(chain) chain$cells[1L], 0L), rep(c(3L, 2L, 1L), each = 3L))
  starts <- lapply(chains, `[[`, "start")
  expect_true(all(vapply(starts[-c(2L, 5L, 8L)], is.null, TRUE)))
  expect_equal(starts[[2L]], as.double(residuals < 0))
  expect_equal(starts[[5L]], as.double(residuals < 0))
  expect_equal(starts[[8L]], as.double(residuals > 0))
})

test_that("cells whose chains disagree are marked, on the table, the plot and the thresholds read from them", {
  ns <- asNamespace("pelorin")
  zetaY <- seq(-2, 2, by = 1)
  zetaZ <- c(0, 1)
  base <- synthetic_result(function(y, z) 1 - y / 1.5, zetaY, zetaZ, offsets = sin(1:400) / 4)
  base$settings$n.chain <- 2L
  chain <- rep(1:2, each = 200L)
  # Two chains that each keep to their own mode at one cell, as chains do
  # where the posterior has two; elsewhere they agree.
  # The fit warns once, where it is made, and carries the cells; the summary
  # names them and the thresholds read from them.
  split_cell <- function(row, shift) {
    draws <- base$draws
    draws[chain == 2L, row, 2L] <- draws[chain == 2L, row, 2L] + shift
    warned <- list()
    fit <- withCallingHandlers(
      ns$new_pelorin(draws, zetaY, zetaZ, base$confounding, base$call, base$settings, base$data,
                     chains = list(chain = chain)),
      warning = function(w) {
        warned[[length(warned) + 1L]] <<- w
        invokeRestart("muffleWarning")
      })
    expect_length(warned, 1L)
    expect_s3_class(warned[[1L]], c("pelorin_unmixed_warning", "pelorin_warning"))
    expect_no_warning(text <- capture.output(print(summary(fit))))
    list(fit = fit, warning = warned[[1L]], summary = paste(text, collapse = " "))
  }
  # At (-1, 1) the split cell's interval reaches below zero, so the column's
  # interval threshold is read from it; the estimate's is not, nor is column 0.
  split <- split_cell(2L, -3)
  walked <- split$fit
  cells <- as.data.frame(walked)
  expect_equal(which(!cells$mixed), 7L)
  expect_gt(cells$rhat[7L], 1.5)
  expect_match(conditionMessage(split$warning), "^1 of 10 cells did not mix .*, and 1 threshold rests on them")
  expect_equal(split$warning$cells$zetaY, -1)
  expect_equal(split$warning$thresholds$zetaZ, 1)
  expect_match(split$summary, paste0("1 cell did not mix .*\\(-1, 1\\).* unreliable, and so is the threshold read ",
                                     "from them \\(interval at zetaZ = 1\\): do not report it"))
  # At (-2, 1), shifted up, no threshold's walk reaches the cell.
  aside <- split_cell(1L, 3)
  expect_equal(which(!as.data.frame(aside$fit)$mixed), 6L)
  expect_false(grepl("threshold", conditionMessage(aside$warning)))
  expect_false(grepl("threshold read", aside$summary))

  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  png(file)
  plot(walked)
  marked <- ns$draw_unmixed_cells(walked, as.data.frame(walked))
  dev.off()
  expect_equal(marked, 7L)
  expect_length(ns$unmixed_thresholds(base, as.data.frame(base), ns$conclusion_thresholds(base, 0.95)), 0L)
})

test_that("at strong confounders with no effect on the treatment, chains started apart agree", {
  # A hidden U with effect 1 on y (0.45 sd) and 0.8 on the treatment's probit;
  # at zetaY = -2 and 2 sd and zetaZ = 0 one chain starts from U drawn from its
  # prior, the other from U on the units the zetaY least favours. Chains held
  # in two modes (estimates of opposite sign, each with a narrow interval)
  # would lie many posterior sds apart, with an R-hat far above 1.5; chains
  # of 200 draws that merely mix slowly reach 1.2 and half an sd at some seeds.
  data <- as.data.frame(start_data(300L, 4L))
  set.seed(7)
  fit <- allow_unmixed(pelorin(y ~ x.1 + x.2, data, "z", zetaY = c(-2, 2), zetaZ = 0, n.sim = 400L, n.burn.init = 300L,
                               n.thin = 2L, n.thread = 2L, progress = FALSE))
  cells <- as.data.frame(fit)
  expect_true(all(cells$rhat < 1.5))
  means <- apply(fit$draws[, , 1L], 2L, function(draws) tapply(draws, fit$chains$chain, mean))
  expect_true(all(abs(means[1L, ] - means[2L, ]) < 1.5 * cells$sd))
})
