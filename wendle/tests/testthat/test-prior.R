# Probabilities of 1, 2, 3, 4 and 5 or more leaves under the tree prior, from
# the recursion over subtrees: a subtree at depth d is a leaf with
# probability 1 - s(d), or splits into two independent subtrees at d + 1.
treePriorLeafShares <- function(base, power) {
  split <- function(d) base * (1 + d)^(-power)
  leaves <- function(d) {  # P(subtree at depth d has 1..4 leaves)
    if (d > 8) return(c(1, 0, 0, 0))
    child <- leaves(d + 1)
    pairs <- sapply(2:4, function(k) sum(sapply(1:(k - 1), function(i) child[i] * child[k - i])))
    c(1 - split(d), split(d) * pairs)
  }
  shares <- leaves(0)
  c(shares, 1 - sum(shares))
}

test_that("with the likelihood off the trees follow the tree prior", {
  set.seed(21)
  n <- 5000
  x <- uniformPredictors(n, 5)
  for (prior in list(c(0.95, 2), c(0.5, 1))) {
    fit <- wendle:::bartFit(x, rnorm(n), NULL, ntree = 100, ndpost = 1000, nskip = 100,
                            keepevery = 2, k = 2, base = prior[1], power = prior[2], sigdf = 3,
                            sigquant = 0.9, sigest = 1, offset = NULL, priorCheck = 1L)
    expectWithin(leafCountShares(fit$treesize), treePriorLeafShares(prior[1], prior[2]), 0.01)
  }
  expectWithin(treePriorLeafShares(0.95, 2), c(0.05, 0.55, 0.28, 0.09, 0.03), 0.005)
})

test_that("a response redrawn from the model after every iteration leaves the prior in place", {
  # Geweke's successive-conditional check: the chain's marginal is then the
  # prior whatever the data, so the likelihood's part of every move and of the
  # variance draw is checked against the likelihood-free chain.
  # With sigdf 3 the prior of sigma^2 has no variance and this chain's
  # excursions into its tail last long: its quantiles then scatter by 0.07
  # between seeds. With sigdf 10 and n = 20 they scatter by under 0.02.
  set.seed(22)
  n <- 20
  x <- uniformPredictors(n, 2)
  y <- rnorm(n)
  run <- function(check, response) {
    wendle:::bartFit(x, response, NULL, ntree = 10, ndpost = 6000, nskip = 200, keepevery = 2,
                     k = 2, base = 0.95, power = 2, sigdf = 10, sigquant = 0.9, sigest = 1,
                     offset = 0, priorCheck = check)
  }
  priorOnly <- run(1L, y)
  redrawn <- run(2L, y)
  expectWithin(leafCountShares(redrawn$treesize), leafCountShares(priorOnly$treesize), 0.02)
  # sigma^2 / (sigdf * lambda) on the response scale follows 1 / chi^2(10).
  lambda <- (1 / diff(range(y)))^2 * qchisq(0.1, 10) / 10
  scaled <- 10 * lambda / (redrawn$sigma / diff(range(y)))^2
  expectWithin(quantile(scaled, c(0.25, 0.5, 0.75), names = FALSE) / qchisq(c(0.25, 0.5, 0.75), 10),
               c(1, 1, 1), 0.05)

  binary <- as.numeric(y > 0)
  expectWithin(leafCountShares(run(2L, binary)$treesize), leafCountShares(run(1L, binary)$treesize),
               0.02)
})

test_that("weighted split proposals follow the weighted rule prior", {
  # With the likelihood off, the share of each predictor among all rules is
  # its weight's share: births draw from the rule prior, and a change move's
  # acceptance must undo the weights of its own proposal.
  set.seed(23)
  n <- 2000
  x <- uniformPredictors(n, 3)
  run <- function(weights) {
    fit <- wendle:::bartFit(x, rnorm(n), NULL, ntree = 100, ndpost = 1000, nskip = 100, keepevery = 2,
                            k = 2, base = 0.95, power = 2, sigdf = 3, sigquant = 0.9, sigest = 1,
                            offset = NULL, priorCheck = 1L, splitWeights = weights)
    list(rules = colSums(fit$varcount) / sum(fit$varcount), leaves = leafCountShares(fit$treesize))
  }
  weighted <- run(c(1, 3, 6))
  expectWithin(weighted$rules, c(0.1, 0.3, 0.6), 0.01)
  # The weights choose among predictors only: the trees' sizes keep their prior.
  expectWithin(weighted$leaves, treePriorLeafShares(0.95, 2), 0.01)
  expect_error(run(c(1, 0, 1)), "'splitWeights' must be one positive finite number per predictor")
})
