# Chains: their layout, their streams, the routine that samples them, and runs
# that must give the same draws wherever the chains run.

chains_data <- function(n = 50L, seed = 3L) {
  set.seed(seed)
  x <- matrix(rnorm(2 * n), n, 2)
  z <- as.double(rbinom(n, 1, pnorm(0.4 * x[, 1])))
  list(y = x[, 1] + z + rnorm(n), z = z, x = x)
}

em_treatment <- structure(list(maxIter = 30L), class = "probitEMTreatmentModel")
bart_treatment <- structure(list(k = 2, ntree = 10L, keepevery = 1L), class = "bartTreatmentModel")

chain_streams_from <- function(seed, count) {
  set.seed(seed)
  asNamespace("pelorin")$lecuyer_streams(count)
}

fit_chains <- function(data, cells, chains, estimand = "ATE", threads = 1L, progress = FALSE,
                       model = em_treatment, ...) {
  rows <- switch(estimand, ATE = seq_along(data$z), ATT = which(data$z == 1), ATC = which(data$z == 0))
  control <- list(n.burn.init = 10L, n.burn.cell = 3L, n.thin = 1L, n.thread = threads, verbose = FALSE,
                  progress = progress, ...)
  .Call(pelorin:::pelorin_fitSensitivityChains, data$y, data$z, data$x,
        cbind(data$x[rows, , drop = FALSE], 1 - data$z[rows]), cells$zetaY, cells$zetaZ, 0.5, estimand,
        model, control, chains)$chains
}

cells3 <- data.frame(zetaY = c(0, 0.5, 1), zetaZ = c(0, 0.5, 1))

three_chains <- function() {
  streams <- chain_streams_from(11L, 3L)
  list(list(cells = 1:3, n.sim = 12L, seed = streams[[1]]),
       list(cells = 3:1, n.sim = 8L, seed = streams[[2]]),
       list(cells = c(2L, 2L), n.sim = 5L, seed = streams[[3]]))
}

test_that("a chain's draws depend on its cells and stream alone, not on threads or other chains", {
  data <- chains_data()
  chains <- three_chains()
  one <- fit_chains(data, cells3, chains)
  expect_equal(lapply(one, function(chain) dim(chain$estimate)), list(c(12L, 3L), c(8L, 3L), c(5L, 2L)))
  for (threads in c(2L, 3L, 8L)) expect_identical(fit_chains(data, cells3, chains, threads = threads), one)
  expect_identical(fit_chains(data, cells3, chains[2])[[1]], one[[2]])
  # R's own generator is left alone.
  set.seed(1)
  before <- .Random.seed
  fit_chains(data, cells3, chains[3])
  expect_identical(.Random.seed, before)
})

test_that("the default model's Newton steps reach its refit, and a list without them refits to convergence", {
  data <- chains_data()
  chains <- three_chains()[1]
  steps <- function(count) structure(list(maxIter = 30L, newtonSteps = count), class = "probitEMTreatmentModel")
  converged <- fit_chains(data, cells3, chains)
  expect_identical(fit_chains(data, cells3, chains, model = steps(0L)), converged)
  # Whether the posterior stays the same is bench/posterior-check.R's question.
  expect_false(identical(fit_chains(data, cells3, chains, model = steps(1L)), converged))
})

test_that("the estimate is the difference of the arms' mean predictions, for every estimand", {
  data <- chains_data()
  for (estimand in c("ATE", "ATT", "ATC")) {
    chain <- fit_chains(data, cells3, three_chains()[1], estimand = estimand)[[1]]
    expect_equal(chain$estimate, chain$mu1 - chain$mu0, tolerance = 1e-12, info = estimand)
    expect_true(all(is.finite(chain$mu1)), info = estimand)
  }
})

test_that("the progress line counts the cells, each once all its chains have sampled it", {
  data <- chains_data()
  # Three cells, visited eight times by the three chains.
  output <- capture.output(invisible(fit_chains(data, cells3, three_chains(), progress = TRUE)))
  expect_match(output[length(output)], "^\r  cells 3/3, elapsed [0-9.]+s, left 0s *$")
  expect_length(capture.output(invisible(fit_chains(data, cells3, three_chains()))), 0L)
})

test_that("the chains routine refuses what it cannot run, naming the argument", {
  data <- chains_data()
  good <- three_chains()[1]
  seed <- good[[1]]$seed
  with_chain <- function(...) {
    chain <- good[[1]]
    changes <- list(...)
    chain[names(changes)] <- changes
    list(chain)
  }
  mersenne <- seed
  mersenne[1] <- 10403L
  zero_words <- seed
  zero_words[2:4] <- 0L
  cases <- list(
    list(quote(fit_chains(data, cells3, with_chain(cells = c(1L, 4L)))), "cells must be cell numbers from 1 to 3"),
    list(quote(fit_chains(data, cells3, with_chain(cells = c(1, 2)))), "cells must be cell numbers"),
    list(quote(fit_chains(data, cells3, with_chain(n.sim = 0L))), "n.sim must be a positive integer"),
    list(quote(fit_chains(data, cells3, with_chain(seed = mersenne))), "L'Ecuyer-CMRG .Random.seed"),
    list(quote(fit_chains(data, cells3, with_chain(seed = zero_words))), "L'Ecuyer-CMRG .Random.seed"),
    list(quote(fit_chains(data, cells3, list(list(cells = 1L)))), "must be a list of cells, n.sim and seed"),
    list(quote(fit_chains(data, cells3, good, outcome = "count")), "outcome in control must be"),
    list(quote(fit_chains(data, data.frame(zetaY = c(0, NaN), zetaZ = c(0, 1)), good)), "must hold finite numbers"),
    list(quote(fit_chains(data, data.frame(zetaY = 0, zetaZ = 0)[c(1, 1), ][, 1, drop = FALSE], good)),
         "cellZetaY and cellZetaZ must be real vectors of equal length"),
    list(quote(fit_chains(modifyList(data, list(z = replace(data$z, 1, 0.5))), cells3, good)),
         "z must hold only 0 (control) and 1 (treated), not 0.5"),
    list(quote(fit_chains(data, cells3, good, progress = NA)), "progress in control must be TRUE or FALSE"),
    list(quote(fit_chains(data, data.frame(zetaY = 0, zetaZ = c(0, 0, 1e155)), good, model = bart_treatment)),
         "cellZetaZ must lie within -1e+10 and 1e+10 for the BART treatment model"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
})

test_that("the layout walks every cell once per replicate, through neighbours, replicates in opposite directions", {
  ns <- asNamespace("pelorin")
  zetaY <- seq(-2, 2, length.out = 9)
  zetaZ <- seq(0, 2, length.out = 5)
  path <- ns$cell_path(zetaY, zetaZ)
  expect_equal(sort(path), 1:45)
  steps <- abs(diff((path - 1L) %% 9L)) + abs(diff((path - 1L) %/% 9L))
  expect_true(all(steps == 1L))
  chains <- ns$chain_layout(path, 2L, 201L)
  for (k in 1:2) {
    mine <- Filter(function(chain) chain$replicate == k, chains)
    expect_equal(sort(unlist(lapply(mine, `[[`, "cells"))), 1:45, info = k)
    expect_true(all(vapply(mine, `[[`, 0L, "n.sim") == c(101L, 100L)[k]))
  }
  pairs <- split(chains, vapply(chains, `[[`, 0L, "stretch"))
  for (pair in pairs) expect_equal(pair[[2]]$cells, rev(pair[[1]]$cells))
  # Cells off the grid are stretches of their own, after the grid's.
  more <- ns$chain_layout(path, 2L, 201L, singles = c(46L, 47L))
  expect_identical(more[seq_along(chains)], chains)
  expect_equal(lapply(more[-seq_along(chains)], `[[`, "cells"), list(46L, 46L, 47L, 47L))
})

test_that("the layout keeps every thread busy to the end on grids of twice as many cells as threads", {
  ns <- asNamespace("pelorin")
  # The pool's schedule: longest chain first, each to the thread free first;
  # a chain's cost in iterations at the defaults (500 + 100 + 1000 x 2).
  makespan <- function(cost, threads) {
    load <- numeric(threads)
    for (k in order(cost, decreasing = TRUE)) load[which.min(load)] <- load[which.min(load)] + cost[k]
    max(load)
  }
  for (cells in c(1L, 7L, 16L, 30L, 45L, 153L)) {
    chains <- ns$chain_layout(seq_len(cells), 2L, 2000L)
    firsts <- Filter(function(chain) chain$replicate == 1L, chains)
    stretches <- lapply(firsts, `[[`, "cells")
    expect_identical(unlist(stretches), seq_len(cells), info = cells)
    expect_lte(max(lengths(stretches)), 5L)
    expect_gte(length(stretches), min(12L, cells))
    cost <- vapply(chains, function(chain) 400 + length(chain$cells) * (100 + 2 * chain$n.sim), 0)
    for (threads in c(2L, 4L, 8L, 15L)[c(2L, 4L, 8L, 15L) * 2L <= cells]) {
      expect_gte(sum(cost) / makespan(cost, threads), 0.9 * threads)
    }
  }
})

quick_chain_fit <- function(data, ..., seed = 5L) {
  set.seed(seed)
  allow_unmixed(pelorin(outcome ~ age + group + flag, data, "treated", zetaY = c(-1, 0, 1), zetaZ = c(0, 1.5), n.sim = 20L,
                        n.burn.init = 20L, n.burn.cell = 5L, n.thin = 1L, ...))
}

test_that("set.seed gives bit-identical draws on any number of threads and on a cluster", {
  data <- interface_data(60L)
  one <- quick_chain_fit(data, n.thread = 1L)
  expect_equal(one$chains$chain, rep(1:2, each = 10L))
  for (threads in c(2L, 3L, 4L, 15L)) {
    expect_identical(quick_chain_fit(data, n.thread = threads)$draws, one$draws, info = threads)
  }
  cluster <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cluster))
  remote <- quick_chain_fit(data, cluster = cluster)
  expect_identical(remote$draws, one$draws)
  expect_identical(remote$chains, one$chains)
  expect_identical(quick_chain_fit(data, cluster = cluster[1], n.thread = 2L)$draws, one$draws)
  # So do the population's bootstrap weights and a discard's zero weights.
  weighed <- quick_chain_fit(data, n.thread = 3L, target = "population", discard = TRUE)
  expect_identical(quick_chain_fit(data, cluster = cluster, target = "population", discard = TRUE)$draws,
                   weighed$draws)
})

test_that("Ctrl-C during a cluster run stops it soon, and the next run equals a fresh one", {
  skip_on_os("windows")
  # Ctrl-C comes once both nodes have been sampling for a second of CPU, and
  # the time back counts from it; it includes the wait for the nodes' stopped
  # blocks to answer, which leaves the nodes ready for the next run.
  output <- run_in_fresh_r(c(
    "library(pelorin)",
    "cluster <- parallel::makePSOCKcluster(2L)",
    "set.seed(2)",
    "d <- data.frame(x = rnorm(60), z = rbinom(60, 1, 0.5))",
    "d$y <- d$x + d$z + rnorm(60)",
    "run <- function(burn) {",
    "  set.seed(1)",
    "  pelorin(y ~ x, d, 'z', zetaY = c(0, 1), zetaZ = c(0, 1), n.sim = 10L, n.burn.init = burn,",
    "          n.burn.cell = 2L, n.thin = 1L, cluster = cluster, progress = FALSE)$draws",
    "}",
    "fresh <- run(10L)",
    "pids <- unlist(parallel::clusterCall(cluster, Sys.getpid))",
    "sent <- tempfile()",
    "busy <- paste(sprintf('ps -o time= -p %d | grep -qv \\'0:00$\\'', pids), collapse = ' && ')",
    "system(sprintf('(until %s; do sleep 0.05; done; touch %s; kill -s INT %d)', busy, sent, Sys.getpid()),",
    "       wait = FALSE)",
    "outcome <- tryCatch(run(10000000L), interrupt = function(e) 'interrupted')",
    "back <- as.numeric(difftime(Sys.time(), file.mtime(sent), units = 'secs'))",
    "cat(if (identical(outcome, 'interrupted')) 'interrupted' else 'finished', if (back < 3) 'soon' else 'late', '\\n')",
    "cat(if (identical(run(10L), fresh)) 'same' else 'different', '\\n')",
    "parallel::stopCluster(cluster)"))
  expect_equal(output, c("interrupted soon", "same"))
})

test_that("Ctrl-C stops the chains, a long burn-in or a BART treatment model of many trees, on one thread or four, and R goes on", {
  skip_on_os("windows")
  output <- run_in_fresh_r(c(
    interrupt_data_lines,
    "em <- structure(list(maxIter = 30L), class = 'probitEMTreatmentModel')",
    # Each sweep of a million trees, and their building, outlasts the wait.
    "bart <- structure(list(k = 2, ntree = 1000000L, keepevery = 1L), class = 'bartTreatmentModel')",
    "RNGkind(\"L'Ecuyer-CMRG\")",
    "seeds <- list(.Random.seed, parallel::nextRNGStream(.Random.seed))",
    "chains <- list(list(cells = 1:2, n.sim = 5L, seed = seeds[[1]]), list(cells = 2:1, n.sim = 5L, seed = seeds[[2]]))",
    "analyze <- function(threads, burn_in, model = em) {",
    "  control <- list(n.burn.init = burn_in, n.burn.cell = 2L, n.thin = 1L, n.thread = threads)",
    "  .Call(pelorin:::pelorin_fitSensitivityChains, y, z, x, cbind(x, 1 - z), c(0, 1), c(0, 0.5), 0.5,",
    "        'ATE', model, control, chains)",
    "}",
    "interrupt <- function(label, run) {",
    "  system(sprintf('(sleep 1; kill -INT %d)', Sys.getpid()), wait = FALSE)",
    "  started <- Sys.time()",
    "  outcome <- tryCatch(run(), interrupt = function(e) 'interrupted')",
    "  elapsed <- as.numeric(difftime(Sys.time(), started, units = 'secs'))",
    "  cat(label, if (identical(outcome, 'interrupted')) 'interrupted' else 'finished',",
    "      if (elapsed < 10) 'soon' else 'late', '\\n')",
    "}",
    "for (threads in c(1L, 4L)) {",
    "  interrupt(paste(threads, 'burn-in'), function() analyze(threads, 1000000L))",
    "  interrupt(paste(threads, 'BART treatment'), function() analyze(threads, 10L, bart))",
    "}",
    "cat('afterwards', if (anyNA(analyze(4L, 10L)$chains[[1]]$estimate)) 'broken' else 'working', '\\n')"))
  cases <- paste(rep(c(1, 4), each = 2), c("burn-in", "BART treatment"))
  expect_equal(output, c(paste(cases, "interrupted soon"), "afterwards working"))
})

test_that("chains whose fits cannot fit in memory are refused before sampling, naming the setting", {
  # The most trees the routine accepts, on as many threads as it accepts, with
  # a chain for each: about a terabyte of trees.
  data <- chains_data()
  huge <- structure(list(k = 2, ntree = 1000000L, keepevery = 1L), class = "bartTreatmentModel")
  control <- list(n.burn.init = 1L, n.burn.cell = 1L, n.thin = 1L, n.thread = 1024L)
  chains <- rep(three_chains()[1], 1024L)
  expect_error(.Call(pelorin:::pelorin_fitSensitivityChains, data$y, data$z, data$x, cbind(data$x, 1 - data$z),
                     cells3$zetaY, cells3$zetaZ, 0.5, "ATE", huge, control, chains),
               "choose a smaller ntree")
})

# The chains routine's eleven arguments, valid unless changed.
chain_arguments <- function(...) {
  x <- matrix(c(0.3, 0.9, 0.1, 0.5, 0.7, 0.2, 0.4, 0.6), 8, 1)
  z <- c(1, 0, 1, 0, 1, 1, 0, 0)
  args <- list(y = c(1, -0.5, 2, 0.3, 1.7, -1.1, 0.8, 0.1), z = z, x = x, x_test = cbind(x, 1 - z),
               cellZetaY = c(0, 0.5), cellZetaZ = c(0, 0.5), confounderProbability = 0.5, estimand = "ATE",
               treatmentModel = em_treatment,
               control = list(n.burn.init = 1L, n.burn.cell = 1L, n.thin = 1L, n.thread = 1L),
               chains = list(list(cells = 1:2, n.sim = 2L, seed = chain_streams_from(1L, 1L)[[1]])))
  changes <- list(...)
  args[names(changes)] <- changes
  args
}

call_chains <- function(args) do.call(function(...) .Call(pelorin:::pelorin_fitSensitivityChains, ...), unname(args))

test_that("the chains routine refuses the data, models and sizes that R refuses", {
  args <- chain_arguments()
  probit <- function(...) structure(list(...), class = "probitTreatmentModel")
  bart <- function(...) structure(list(...), class = "bartTreatmentModel")
  em <- function(...) structure(list(...), class = "probitEMTreatmentModel")
  control <- function(...) modifyList(args$control, list(...))
  chain <- function(...) list(modifyList(args$chains[[1]], list(...)))
  cases <- list(
    list(chain_arguments(confounderProbability = "0.5"), "confounderProbability must be a real number"),
    list(chain_arguments(confounderProbability = numeric()), "confounderProbability must be a real number"),
    list(chain_arguments(confounderProbability = NA_real_), "confounderProbability must be between 0 and 1, both excluded"),
    list(chain_arguments(confounderProbability = 1.5), "confounderProbability must be between 0 and 1, both excluded"),
    list(chain_arguments(confounderProbability = 0), "confounderProbability must be between 0 and 1, both excluded"),
    list(chain_arguments(confounderProbability = 1), "confounderProbability must be between 0 and 1, both excluded"),
    list(chain_arguments(treatmentModel = em()), "maxIter of the probit EM treatment model must be a positive integer"),
    list(chain_arguments(treatmentModel = em(maxIter = 10)), "maxIter of the probit EM treatment model must be a positive integer"),
    list(chain_arguments(treatmentModel = em(maxIter = 0L)), "maxIter of the probit EM treatment model must be a positive integer"),
    list(chain_arguments(treatmentModel = em(maxIter = 1000000L)),
         "maxIter of the probit EM treatment model is 1000000, far beyond what an analysis needs: it may be at most 100000"),
    list(chain_arguments(treatmentModel = probit(family = "normal")),
         "scale of the probit treatment model must be a real vector of at least 2 values, one per coefficient"),
    list(chain_arguments(treatmentModel = probit(family = "normal", scale = c(2.5, 0))),
         "scale of the probit treatment model must hold positive numbers"),
    list(chain_arguments(treatmentModel = probit(family = "studentt", scale = c(2.5, 2.5), df = 3L)),
         "df of the probit treatment model must be a positive number"),
    list(chain_arguments(treatmentModel = bart(ntree = 10L, keepevery = 1L)),
         "k of the BART treatment model must be a positive number"),
    list(chain_arguments(treatmentModel = bart(k = 2, ntree = 0L, keepevery = 1L)),
         "ntree of the BART treatment model must be a positive integer"),
    list(chain_arguments(treatmentModel = bart(k = 2, ntree = 1000001L, keepevery = 1L)),
         "ntree of the BART treatment model is 1000001, far beyond what an analysis needs: it may be at most 1000000"),
    list(chain_arguments(treatmentModel = bart(k = 2, ntree = 10L, keepevery = .Machine$integer.max)),
         "keepevery of the BART treatment model is 2147483647, far beyond what an analysis needs: it may be at most 1000000"),
    list(chain_arguments(control = control(n.thin = .Machine$integer.max)),
         "n.thin in control is 2147483647, far beyond what an analysis needs: it may be at most 1000000"),
    list(chain_arguments(control = control(n.thread = 100000L)),
         "n.thread in control is 100000, far beyond what an analysis needs: it may be at most 1024"),
    list(chain_arguments(control = control(n.burn.cell = -1L)), "n.burn.cell in control must be a non-negative integer"),
    list(chain_arguments(chains = chain(n.sim = .Machine$integer.max)),
         "chains[[1]]$n.sim is 2147483647, far beyond what an analysis needs: it may be at most 10000000"),
    list(chain_arguments(x_test = args$x_test[1:5, ]), "x_test must have one row per observation for the ATE (8 rows), not 5"),
    list(chain_arguments(estimand = "ATT"), "x_test must have one row per treated observation for the ATT (4 rows), not 8"),
    list(chain_arguments(estimand = "ATC", x_test = numeric()),
         "x_test must have one row per control observation for the ATC (4 rows), not 0"),
    list(chain_arguments(z = replace(args$z, 3, NA)), "z must hold only 0 (control) and 1 (treated), not NA"),
    list(chain_arguments(z = rep(1, 8)), "z must hold both treated (1) and control (0) observations"),
    list(chain_arguments(y = 1, z = 1, x = matrix(0.3), x_test = matrix(c(0.3, 0), 1)),
         "z must hold both treated (1) and control (0) observations"),
    list(chain_arguments(y = replace(args$y, 2, NA)), "y must hold finite numbers (no NA, NaN or Inf)"),
    list(chain_arguments(x = replace(args$x, 2, NaN)), "x must hold finite numbers (no NA, NaN or Inf)"),
    list(chain_arguments(x_test = replace(args$x_test, 9, Inf)), "x_test must hold finite numbers (no NA, NaN or Inf)"),
    list(chain_arguments(control = control(weights = rep(1, 7))), "weights in control must be finite non-negative real numbers, one per row of x_test (8), not all zero"),
    list(chain_arguments(control = control(weights = rep(0, 8))), "weights in control must be finite non-negative real numbers, one per row of x_test (8), not all zero"),
    list(chain_arguments(control = control(weights = c(-1, rep(1, 7)))), "weights in control must be finite non-negative real numbers, one per row of x_test (8), not all zero"),
    list(chain_arguments(control = control(weights = c(NA, rep(1, 7)))), "weights in control must be finite non-negative real numbers, one per row of x_test (8), not all zero"),
    list(chain_arguments(control = control(outcomeK = 0)), "outcomeK in control must be a positive number"),
    list(chain_arguments(control = control(outcomePower = NA_real_)), "outcomePower in control must be a positive number"),
    list(chain_arguments(control = control(outcomePower = 1L)), "outcomePower in control must be a positive number"),
    list(chain_arguments(chains = chain(bootstrap = 1:7)),
         "chains[[1]]$bootstrap must be an L'Ecuyer-CMRG .Random.seed of 7 integers, as parallel::nextRNGStream returns"))
  for (case in cases) expect_error(call_chains(case[[1L]]), case[[2L]], fixed = TRUE, info = case[[2L]])
  expect_named(call_chains(args), "chains")
})

test_that("a treatment warning names each cell once, though several chains sample it", {
  # An offset of 40 * U separates the treatment: the probit EM fit warns at
  # every iteration of these cells, in both chains.
  cells <- data.frame(zetaY = c(0, 0.5), zetaZ = c(40, 40))
  streams <- chain_streams_from(5L, 2L)
  chains <- list(list(cells = 1:2, n.sim = 3L, seed = streams[[1]]),
                 list(cells = 2:1, n.sim = 3L, seed = streams[[2]]))
  warnings <- character()
  # The draws the routine is about to return must survive what the handler does.
  draws <- withCallingHandlers(fit_chains(chains_data(), cells, chains, threads = 2L), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    collect_and_reuse_memory()
    invokeRestart("muffleWarning")
  })
  expect_identical(warnings, paste("fitted probabilities numerically 0 or 1 occurred in the cells",
                                   "(zetaY, zetaZ) = (0, 40), (0.5, 40)"))
  expect_identical(draws, suppressWarnings(fit_chains(chains_data(), cells, chains, threads = 2L)))
})
