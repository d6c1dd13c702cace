rhat <- pelorin:::rhat
ess_bulk <- pelorin:::ess_bulk
ess_tail <- pelorin:::ess_tail
mcse_mean <- pelorin:::mcse_mean
mcse_quantile <- pelorin:::mcse_quantile

# The published definitions written out plainly, with explicit sums for the
# autocovariances and Geyer's sequence as a loop, to compare against.
reference <- local({
  split <- function(x) {
    half <- nrow(x) %/% 2
    cbind(x[1:half, , drop = FALSE], x[(nrow(x) - half + 1):nrow(x), , drop = FALSE])
  }
  normal_scores <- function(x) {
    matrix(qnorm((rank(x) - 3 / 8) / (length(x) + 1 / 4)), nrow(x))
  }
  variance_parts <- function(x) {
    n <- nrow(x)
    m <- ncol(x)
    means <- colMeans(x)
    s2 <- vapply(seq_len(m), function(j) sum((x[, j] - means[j])^2) / (n - 1), numeric(1))
    between <- if (m > 1) n / (m - 1) * sum((means - mean(means))^2) else 0
    list(s2 = s2, within = mean(s2), plus = (n - 1) / n * mean(s2) + between / n)
  }
  basic_rhat <- function(x) {
    parts <- variance_parts(x)
    sqrt(parts$plus / parts$within)
  }
  basic_ess <- function(x) {
    n <- nrow(x)
    parts <- variance_parts(x)
    rho <- vapply(0:(n - 1), function(t) {
      chain_rho <- vapply(seq_len(ncol(x)), function(j) {
        centred <- x[, j] - mean(x[, j])
        # A constant chain has s2 = 0 and adds nothing, whatever its rho.
        if (all(centred == 0)) return(0)
        sum(centred[1:(n - t)] * centred[(1 + t):n]) / sum(centred^2)
      }, numeric(1))
      1 - (parts$within - mean(parts$s2 * chain_rho)) / parts$plus
    }, numeric(1))
    total <- 0
    previous <- Inf
    k <- 0
    while (2 * k + 1 <= n - 1) {
      pair <- rho[2 * k + 1] + rho[2 * k + 2]
      if (pair <= 0) break
      pair <- min(pair, previous)
      total <- total + pair
      previous <- pair
      k <- k + 1
    }
    length(x) / max(-1 + 2 * total, 1 / log10(length(x)))
  }
  quantile_ess <- function(x, prob) basic_ess(split(1 * (x <= quantile(x, prob))))
  ess_bulk <- function(x) basic_ess(normal_scores(split(x)))
  list(
    rhat = function(x) {
      s <- split(x)
      max(basic_rhat(normal_scores(s)), basic_rhat(normal_scores(abs(s - median(s)))))
    },
    ess_bulk = ess_bulk,
    ess_tail = function(x) min(quantile_ess(x, 0.05), quantile_ess(x, 0.95)),
    mcse_mean = function(x) sd(x) / sqrt(ess_bulk(x)),
    mcse_quantile = function(x, prob) {
      ess <- quantile_ess(x, prob)
      p <- qbeta(c(0.1586553, 0.8413447), ess * prob + 1, ess * (1 - prob) + 1)
      sorted <- sort(x)
      (sorted[ceiling(p[2] * length(x))] - sorted[floor(p[1] * length(x))]) / 2
    }
  )
})

ar1 <- function(n, phi) {
  x <- numeric(n)
  x[1] <- rnorm(1, sd = 1 / sqrt(1 - phi^2))
  for (i in 2:n) x[i] <- phi * x[i - 1] + rnorm(1)
  x
}

draw_sets <- local({
  set.seed(11)
  list(
    "iid normal chains" = matrix(rnorm(4 * 500), 500, 4),
    "two chains with different means" = cbind(rnorm(300), rnorm(300, mean = 3)),
    "two chains with different spreads" = cbind(rnorm(400), rnorm(400, sd = 3)),
    "one AR(1) chain" = matrix(ar1(4000, 0.9)),
    "chains of odd length" = matrix(rnorm(3 * 201), 201, 3),
    "heavy-tailed chains" = matrix(rcauchy(2 * 500), 500, 2)
  )
})

test_that("every diagnostic agrees with the published definitions", {
  for (name in names(draw_sets)) {
    x <- draw_sets[[name]]
    expect_equal(rhat(x), reference$rhat(x), tolerance = 1e-10, label = name)
    expect_equal(ess_bulk(x), reference$ess_bulk(x), tolerance = 1e-10, label = name)
    expect_equal(ess_tail(x), reference$ess_tail(x), tolerance = 1e-10, label = name)
    expect_equal(mcse_mean(x), reference$mcse_mean(x), tolerance = 1e-10, label = name)
    for (prob in c(0.05, 0.5)) {
      expect_equal(mcse_quantile(x, prob), reference$mcse_quantile(x, prob), tolerance = 1e-10,
                   label = paste(name, prob))
    }
  }
})

test_that("the diagnostics say what the draws are known to be", {
  iid <- draw_sets[["iid normal chains"]]
  expect_lt(rhat(iid), 1.01)
  expect_gt(ess_bulk(iid), 0.75 * 2000)
  expect_lt(ess_bulk(iid), 1.25 * 2000)
  expect_gt(ess_tail(iid), 0.6 * 2000)
  # The median of 2000 independent standard normal draws.
  expect_equal(mcse_quantile(iid, 0.5), sqrt(0.25 / 2000) / dnorm(0), tolerance = 0.25)

  expect_gt(rhat(draw_sets[["two chains with different means"]]), 1.5)
  # Only the folded draws see chains that differ in spread alone.
  expect_gt(rhat(draw_sets[["two chains with different spreads"]]), 1.05)

  # An AR(1) chain with coefficient 0.9 is worth (1 - 0.9) / (1 + 0.9) of its
  # length in independent draws.
  chain <- draw_sets[["one AR(1) chain"]]
  expect_equal(ess_bulk(chain), 4000 * 0.1 / 1.9, tolerance = 0.3)
  standard_error <- sqrt(1 / (1 - 0.81) / 4000 * 1.9 / 0.1)
  expect_equal(mcse_mean(chain), standard_error, tolerance = 0.3)

  set.seed(12)
  stuck <- cbind(matrix(rnorm(3 * 200), 200, 3), 0.3)
  expect_gt(rhat(stuck), 1.2)
  expect_true(is.finite(ess_bulk(stuck)))
})

test_that("draws without a defined diagnostic give NA, and bad arguments an error", {
  undefined <- list("constant draws" = matrix(2, 100, 3),
                    "a missing draw" = replace(matrix(rnorm(200), 100, 2), 7, NA),
                    "an infinite draw" = replace(matrix(rnorm(200), 100, 2), 9, Inf),
                    "three draws per chain" = matrix(rnorm(6), 3, 2))
  for (name in names(undefined)) {
    x <- undefined[[name]]
    values <- c(rhat(x), ess_bulk(x), ess_tail(x), mcse_mean(x), mcse_quantile(x, 0.5))
    expect_identical(values, rep(NA_real_, 5), label = name)
  }
  expect_error(rhat("a"), "'draws' must be a numeric matrix")
  for (prob in list(0, 1, NA, c(0.1, 0.2), "0.5")) {
    expect_error(mcse_quantile(matrix(rnorm(40), 20), prob), "'prob' must be a single number")
  }
})
