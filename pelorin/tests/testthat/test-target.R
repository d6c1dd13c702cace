# target = "population": the Bayesian bootstrap of the covered observations
# drawn with every kept draw.

# A strongly heterogeneous effect, 1 + 2 x, so that the bootstrap adds a
# visible var(effect) / (n + 1) to the sample's posterior variance.
heterogeneous_data <- function(n = 150L) {
  set.seed(12)
  x <- rnorm(n)
  z <- rbinom(n, 1L, pnorm(0.3 * x))
  data.frame(x = x, z = z, y = x + (1 + 2 * x) * z + rnorm(n, sd = 0.5))
}

target_fit <- function(data, target, threads = 1L, ...) {
  set.seed(30)
  allow_unmixed(pelorin(y ~ x, data, "z", zetaY = c(0, 0.5), zetaZ = c(0, 0.5), n.sim = 400L, n.burn.init = 150L,
                        n.burn.cell = 20L, n.thin = 1L, n.thread = threads, benchmark = FALSE, target = target, ...))
}

test_that("the population's draws add the covariates' variation to the sample's, and nothing else", {
  data <- heterogeneous_data()
  sample <- target_fit(data, "sample")
  population <- target_fit(data, "population")
  # The chains are the same, as the bootstrap has a stream of its own: the
  # estimates differ only by the mean of 400 independent bootstrap draws.
  added <- population$grid$sd^2 - sample$grid$sd^2
  expected <- var(1 + 2 * data$x) / (nrow(data) + 1)
  expect_lt(max(abs(population$grid$estimate - sample$grid$estimate)), 5 * sqrt(expected / 400))
  expect_true(all(added > 0.4 * expected & added < 2.5 * expected), info = paste(added / expected, collapse = " "))
  # Each draw's arm means are weighed as its difference is.
  expect_equal(population$chains$mu1 - population$chains$mu0, population$draws, tolerance = 1e-10)
  expect_output(print(summary(population)), "Target: the population ATE")
  expect_output(print(population), "Target: the population ATE")
  expect_identical(population$settings$target, "population")
})

test_that("the population's draws are the same on any number of threads, for every estimand", {
  data <- heterogeneous_data(80L)
  for (estimand in c("ATT", "ATC")) {
    one <- target_fit(data, "population", 1L, estimand = estimand)
    three <- target_fit(data, "population", 3L, estimand = estimand)
    expect_identical(three$draws, one$draws, info = estimand)
  }
  expect_error(target_fit(data, "everyone"), "'target' must be one of")
})

test_that("a binary outcome's population draws are differences of its weighted risks", {
  data <- heterogeneous_data(120L)
  data$y <- as.integer(data$y > 0.5)
  fit <- target_fit(data, "population")
  expect_identical(fit$data$outcome.kind, "binary")
  expect_equal(fit$chains$mu1 - fit$chains$mu0, fit$draws, tolerance = 1e-12)
  expect_true(all(fit$chains$mu1 >= 0 & fit$chains$mu1 <= 1))
})
