# The overlap of the arms: the propensities, the posterior-sd rule, and what
# discard = TRUE changes.

# One covariate on [0, 1]: controls all over it, the treated only below 0.5,
# so that controls above it have no treated near them.
one_sided_design <- function(n = 240L) {
  set.seed(8)
  x <- sort(runif(n))
  z <- as.double(x < 0.5 & runif(n) < 0.7)
  y <- sin(3 * x) + z * (1 + x) + rnorm(n, sd = 0.2)
  list(y = (y - mean(y)) / sd(y), z = z, x = cbind(x = x), outcome.kind = "continuous")
}

test_that("controls where no treated are are flagged, and those among the treated are not", {
  design <- one_sided_design()
  overlap <- pelorin:::overlap_check(design, "ATC", propensity = rep(0.5, length(design$z)))
  x <- design$x[, 1]
  control <- design$z == 0
  expect_identical(overlap$covered, control)
  expect_false(any(overlap$flagged[!control]))
  expect_gt(mean(overlap$flagged[control & x > 0.7]), 0.8)
  expect_lt(mean(overlap$flagged[control & x < 0.4]), 0.1)
  # The check leaves R's generator where it was.
  set.seed(3)
  before <- .Random.seed
  pelorin:::overlap_check(design, "ATE", propensity = rep(0.5, length(design$z)))
  expect_identical(.Random.seed, before)
})

test_that("the propensities are the probit of the treatment on the covariates", {
  data <- interface_data(60L)
  fit <- allow_unmixed(pelorin(outcome ~ age + group + flag, data, "treated", grid.dim = c(2L, 2L), n.sim = 20L,
                               n.burn.init = 10L, n.burn.cell = 2L, n.thread = 1L, benchmark = FALSE))
  reference <- fitted(glm(treated ~ age + group + flag, binomial(link = "probit"), data))
  expect_equal(fit$overlap$propensity, unname(reference), tolerance = 1e-6)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit, type = "overlap"), fit$overlap)
})

# The treated reach well above the oldest controls.
beyond_the_controls <- function() {
  set.seed(5)
  n <- 150L
  age <- c(runif(120L, 15, 35), runif(30L, 25, 45))
  treated <- rep(c(0, 1), c(120L, 30L))
  data.frame(age = age, treated = treated, outcome = 0.2 * age + treated * (age - 40) + rnorm(n))
}
att_args <- list("treated", estimand = "ATT", grid.dim = c(2L, 2L), n.sim = 20L, n.burn.init = 10L,
                 n.burn.cell = 2L, n.thread = 1L, benchmark = FALSE)

test_that("discard = TRUE averages only the supported units, and changes nothing when all are", {
  # A randomized treatment: every unit has the other arm near it.
  set.seed(4)
  data <- data.frame(age = rnorm(80L), treated = rep(0:1, 40L))
  data$outcome <- data$age + data$treated + rnorm(80L)
  run <- function(...) {
    set.seed(21)
    allow_unmixed(pelorin(outcome ~ age, data, "treated", grid.dim = c(2L, 2L), n.sim = 20L,
                          n.burn.init = 10L, n.burn.cell = 2L, n.thread = 1L, benchmark = FALSE, ...))
  }
  kept <- run()
  expect_false(any(kept$overlap$flagged))
  expect_equal(run(discard = TRUE)$draws, kept$draws, tolerance = 1e-12)
  expect_null(summary(kept)$overlap)

  args <- c(list(outcome ~ age, beyond_the_controls()), att_args)
  informed <- allow_unmixed(do.call(pelorin, args))
  flagged <- sum(informed$overlap$flagged)
  expect_gt(flagged, 0.05 * 30)
  expect_match(summary(informed)$overlap, sprintf("^Overlap: %d of the 30 observations the ATT covers", flagged))
  expect_output(print(summary(informed)), sprintf("Overlap: %d of the 30 observations", flagged))
  discarded <- allow_unmixed(do.call(pelorin, c(args, discard = TRUE)))
  expect_identical(discarded$overlap$flagged, informed$overlap$flagged)
  expect_match(summary(discarded)$overlap, sprintf("it averages the other %d$", 30L - flagged))

  everything <- modifyList(informed$overlap, list(flagged = informed$overlap$covered))
  expect_error(pelorin:::discard_unsupported(everything, "ATT"), "discard = TRUE leaves none", class = "pelorin_input_error")
  expect_error(run(discard = NA), "'discard' must be TRUE or FALSE")
})

test_that("a weighted analysis's overlap counts each observation as its weight, as its rows repeated do", {
  ns <- asNamespace("pelorin")
  # The older treated, those without controls near them, weigh 3.
  data <- beyond_the_controls()
  data$w <- 1 + 2 * (data$age > 32)
  repeated <- data[rep(seq_len(nrow(data)), data$w), ]
  # A mild grid: the overlap check does not depend on it, and a strong zetaZ
  # would push the weighted probit to certainty.
  fit <- function(data, ...) {
    set.seed(2)
    allow_unmixed(do.call(pelorin, c(list(outcome ~ age, data), att_args,
                                     list(zetaY = c(0, 0.5), zetaZ = c(0, 0.5), ...))))
  }
  weighted <- fit(data, weights = quote(w))
  expected <- fit(repeated)
  # The arms' histograms match; the two outcome fits may flag a unit or so
  # differently (here they flag the same).
  heights <- ns$overlap_heights(weighted$overlap)
  reference <- ns$overlap_heights(expected$overlap)
  expect_identical(heights[c("treated", "control")], reference[c("treated", "control")])
  expect_lte(sum(abs(heights$treated.flagged - reference$treated.flagged)), 0.1 * sum(reference$treated.flagged))
  expect_false(identical(heights, ns$overlap_heights(modifyList(weighted$overlap, list(weights = NULL)))))
  share <- function(line) regmatches(line, regexpr("[0-9.]+%", line))
  line <- summary(weighted)$overlap
  percent <- function(line) as.numeric(sub("%", "", share(line)))
  expect_lt(abs(percent(line) - percent(summary(expected)$overlap)), 10)
  flagged <- sum(weighted$overlap$flagged)
  expect_match(line, sprintf("^Overlap: %d of the 30 observations the ATT covers, %s of their weight, lie where",
                             flagged, share(line)))
  # The fit's own overlap with its rows repeated gives the same heights and
  # share, whatever the two outcome fits flag.
  copies <- rep(seq_along(weighted$overlap$propensity), weighted$overlap$weights)
  spread <- weighted$overlap
  for (part in c("propensity", "treated", "covered", "flagged")) spread[[part]] <- spread[[part]][copies]
  spread["weights"] <- list(NULL)
  expect_identical(ns$overlap_heights(spread), heights)
  expect_identical(share(ns$overlap_line(spread, "ATT")), share(line))
  # The 5% rule reads the weighted share: 4 of 100 observations, but a
  # quarter of the weight.
  few <- list(propensity = rep(0.5, 100), treated = rep(TRUE, 100), covered = rep(TRUE, 100),
              flagged = seq_len(100) <= 4, discarded = FALSE, weights = NULL)
  expect_null(ns$overlap_line(few, "ATT"))
  expect_match(ns$overlap_line(modifyList(few, list(weights = rep(c(8, 1), c(4, 96)))), "ATT"),
               "^Overlap: 4 of the 100 observations the ATT covers, 25% of their weight, lie where")
  discarded <- modifyList(weighted$overlap, list(discarded = TRUE))
  expect_match(ns$overlap_line(discarded, "ATT"),
               sprintf("covers, %s of their weight, lie where .* it averages the other %d$", share(line), 30L - flagged))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(weighted, type = "overlap"), weighted$overlap)
})
