# Small runs through the sampler: tiny grids and few draws.

skip_until_engine <- function() {
  message <- tryCatch(asNamespace("pelorin")$run_routine(list()), error = conditionMessage)
  skip_if(grepl("not available yet", message), message)
}

quick_fit <- function(data, ..., zetaY = c(0, 1.5), zetaZ = c(0, 1), n.thread = 1L, seed = 5L) {
  set.seed(seed)
  allow_unmixed(pelorin(outcome ~ age + group + flag, data, "treated", zetaY = zetaY, zetaZ = zetaZ, n.sim = 40L,
                        n.burn.init = 40L, n.burn.cell = 10L, n.thin = 1L, n.thread = n.thread, ...))
}

test_that("each treatment model runs end to end and finds the planted effect", {
  skip_until_engine()
  data <- interface_data(60L)
  cases <- list(list(model = probitEMTreatment(), estimand = "ATE"),
                list(model = probitTreatment("normal"), estimand = "ATT"),
                list(model = probitTreatment("studentt"), estimand = "ATC"),
                list(model = bartTreatment(ntree = 20L), estimand = "ATE"))
  for (case in cases) {
    label <- paste(class(case$model)[1L], case$estimand)
    fit <- quick_fit(data, treatment.model = case$model, estimand = case$estimand, n.thread = 2L)
    expect_s3_class(fit, "pelorin")
    expect_equal(dim(fit$draws), c(40L, 2L, 2L), info = label)
    expect_true(all(is.finite(fit$draws)), info = label)
    # The outcome was built with an effect of -2 and unit noise.
    expect_lt(abs(coef(fit)[1L, 1L] + 2), 1, label = label)
    file <- tempfile(fileext = ".png")
    png(file)
    plot(fit)
    dev.off()
    expect_gt(file.size(file), 0)
    # 40 draws per cell are too few to pass for mixed: the summary says so, quietly.
    expect_output(expect_no_warning(print(summary(fit))), "Weakest confounders.*did not mix")
  }
})

test_that("the same seed and thread count give the same draws", {
  skip_until_engine()
  data <- interface_data()
  for (threads in c(1L, 2L)) {
    first <- quick_fit(data, n.thread = threads)
    expect_identical(quick_fit(data, n.thread = threads)$draws, first$draws, info = threads)
    expect_false(identical(quick_fit(data, n.thread = threads, seed = 6L)$draws, first$draws), info = threads)
  }
  # The settings held in one list sample as the same arguments do.
  set.seed(5)
  held <- allow_unmixed(pelorin(outcome ~ age + group + flag, data, "treated", zetaY = c(0, 1.5), zetaZ = c(0, 1),
                                control = list(n.sim = 40L, n.burn.init = 40L, n.burn.cell = 10L, n.thin = 1L,
                                               n.thread = 2L)))
  expect_identical(held$draws, first$draws)
  expect_identical(held$settings$n.sim, 40L)
})

test_that("two analyses in a row without set.seed differ, on one thread and on several", {
  skip_until_engine()
  data <- interface_data()
  for (threads in c(1L, 2L)) {
    set.seed(8)
    run <- function() {
      allow_unmixed(pelorin(outcome ~ age + group + flag, data, "treated", zetaY = c(0, 1.5), zetaZ = c(0, 1),
                            n.sim = 20L, n.burn.init = 20L, n.burn.cell = 5L, n.thin = 1L, n.thread = threads))$draws
    }
    expect_false(identical(run(), run()), info = threads)
  }
})

test_that("a run on a two-node socket cluster gives the object a local run gives", {
  skip_until_engine()
  data <- interface_data(60L)
  cluster <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cluster))
  # Rows far apart on zetaY, so that blocks joined in the wrong order would show.
  grid <- list(zetaY = c(-1, 0, 1), zetaZ = c(0, 1.5))
  local <- do.call(quick_fit, c(list(data), grid))
  remote <- do.call(quick_fit, c(list(data, cluster = cluster), grid))
  expect_identical(names(remote), names(local))
  expect_equal(dim(remote$draws), dim(local$draws))
  expect_equal(remote$grid[c("zetaY", "zetaZ")], local$grid[c("zetaY", "zetaZ")])
  spread <- pmax(local$grid$sd, remote$grid$sd)
  expect_true(all(abs(remote$grid$estimate - local$grid$estimate) < 4 * spread))
  expect_equal(mean(remote$grid$sd), mean(local$grid$sd), tolerance = 0.5)
  # Reproducible too: the nodes' streams come from the session's seed.
  expect_identical(do.call(quick_fit, c(list(data, cluster = cluster), grid))$draws, remote$draws)
})

test_that("the nodes' streams follow the session's seed and leave its generator kind alone", {
  kind <- RNGkind()
  streams <- asNamespace("pelorin")$lecuyer_streams
  set.seed(9)
  first <- streams(3L)
  expect_identical(RNGkind(), kind)
  set.seed(9)
  expect_identical(streams(3L), first)
  expect_length(unique(first), 3L)
  expect_true(all(vapply(first, function(seed) seed[1L] %% 100L == 7L, TRUE)))
})
