# The posterior of a single tree that may split once, in closed form: with
# sigma held fixed (a variance prior of 1e7 degrees of freedom) every tree's
# marginal likelihood is a product over its leaves, and with power 50 a tree
# of more than two leaves has prior probability under 1e-15. The response is
# mapped onto [-0.5, 0.5] and the leaf prior's sd is 0.5 / k there; with 43
# distinct values of x every gap between neighbours is a cut, so a split is
# known by the number of rows it sends left, and leaves hold at least 5 rows.
exactSplitPosterior <- function(x, y, base, power, k, sigma) {
  n <- length(y)
  z <- (y - (min(y) + max(y)) / 2) / diff(range(y))
  s2 <- (sigma / diff(range(y)))^2
  t2 <- (0.5 / k)^2
  leaf <- function(count, sum) {
    0.5 * log(s2 / (s2 + count * t2)) + t2 * sum^2 / (2 * s2 * (s2 + count * t2))
  }
  left <- 5:(n - 5)
  sums <- cumsum(z[order(x)])[left]
  childStays <- log(1 - base * 2^(-power))
  logWeights <- c(log(1 - base) + leaf(n, sum(z)),
                  log(base / (n - 1)) + 2 * childStays + leaf(left, sums) +
                    leaf(n - left, sum(z) - sums))
  weights <- exp(logWeights - max(logWeights))
  stats::setNames(weights / sum(weights), c("root", left))
}

# Each draw's split, as the number of rows whose fit equals the fit at the
# smallest x ("root" when all fits are equal).
sampledSplits <- function(fits, x) {
  left <- apply(fits, 1, function(fit) sum(abs(fit - fit[which.min(x)]) < 1e-9))
  ifelse(left == length(x), "root", as.character(left))
}

test_that("a one-split tree's draws follow its exact posterior", {
  # The rows are not sorted, so that the observations every pass takes one
  # at a time (43 is not a multiple of 8) fall on both sides of the splits.
  for (seed in 1:3) {
    set.seed(seed)
    n <- 43
    x <- runif(n)
    y <- 0.6 * (x > 0.6) + rnorm(n, sd = 0.5)
    exact <- exactSplitPosterior(x, y, base = 0.95, power = 50, k = 2, sigma = 0.5)
    fit <- bart(matrix(x), y, ntree = 1, ndpost = 20000, nskip = 500, keepevery = 10, k = 2,
                power = 50, sigdf = 1e7, sigquant = 0.5, sigest = 0.5, progress = FALSE)
    sampled <- table(factor(sampledSplits(fit$yhat.train, x), levels = names(exact)))
    expectWithin(as.numeric(sampled) / nrow(fit$yhat.train), as.numeric(exact), 0.03)
  }
})
