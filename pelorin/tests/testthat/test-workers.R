# Chains as futures: every plan gives the draws of a run on this session's
# threads; lost workers and interrupts keep the finished chains, and a resumed
# run equals an uninterrupted one.

workers_fit <- function(..., seed = 5L, progress = FALSE) {
  set.seed(seed)
  quietly_unmixed(pelorin(outcome ~ age + group + flag, interface_data(60L), "treated", zetaY = c(-1, 0, 1),
          zetaZ = c(0, 1.5), n.sim = 20L, n.burn.init = 20L, n.burn.cell = 5L, n.thin = 1L,
          benchmark = "flag", progress = progress, ...))
}

# So few draws do not mix; that warning is not what these tests are about.
quietly_unmixed <- function(expr) {
  withCallingHandlers(expr, pelorin_unmixed_warning = function(w) invokeRestart("muffleWarning"))
}

with_plan <- function(plan, expr) {
  previous <- future::plan(plan)
  on.exit(future::plan(previous))
  expr
}

test_that("every future plan, and a parallel cluster, gives the draws of a local run", {
  local <- workers_fit(n.thread = 2L)
  cluster <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cluster), add = TRUE)
  plans <- list(sequential = future::tweak(future::sequential),
                multisession = future::tweak(future::multisession, workers = 2L),
                cluster = future::tweak(future::cluster, workers = cluster))
  if (requireNamespace("future.batchtools", quietly = TRUE)) {
    old <- options(future.cache.path = file.path(tempdir(), "future-cache"))
    on.exit(options(old), add = TRUE)
    plans$batchtools_local <- future::tweak(future.batchtools::batchtools_local)
  }
  for (name in names(plans)) {
    fit <- with_plan(plans[[name]], workers_fit())
    expect_identical(fit$draws, local$draws, info = name)
    expect_identical(fit$chains, local$chains, info = name)
    expect_identical(fit$confounding$draws, local$confounding$draws, info = name)
  }
  # cluster = runs on the cluster's nodes whatever the plan, and leaves the
  # plan, which still runs futures on workers of its own, and the cluster.
  with_plan(future::tweak(future::multisession, workers = 2L), {
    plan <- class(future::plan("next"))
    expect_identical(workers_fit(cluster = cluster, n.thread = 1L)$draws, local$draws)
    expect_identical(class(future::plan("next")), plan)
    worker <- future::value(future::future(Sys.getpid()))
    expect_false(worker %in% unlist(parallel::clusterCall(cluster, Sys.getpid)))
    expect_false(worker == Sys.getpid())
  })
  expect_length(parallel::clusterCall(cluster, Sys.getpid), 2L)
  # A cluster whose connection Ctrl-C cut in the middle of a message is
  # refused, in words that say what to do, before anything is read from it.
  asNamespace("pelorin")$note_out_of_step(cluster)
  expect_error(workers_fit(cluster = cluster), "stop the cluster and make it again", class = "pelorin_worker_error")
})

test_that("progress counts the analysis's cells once, from the workers too", {
  counted <- function(...) {
    seen <- new.env()
    recorder <- function(...) {
      progressr::make_progression_handler("recorder", list(
        update = function(config, state, progression, ...) seen$max <- config$max_steps,
        finish = function(config, state, progression, ...) seen$steps <- state$step), ...)
    }
    old <- options(progressr.handlers = list(recorder))
    on.exit(options(old))
    workers_fit(..., progress = TRUE)
    c(total = seen$max, steps = round(seen$steps, 6))
  }
  # Six grid cells and one benchmark's.
  expect_equal(counted(n.thread = 2L), c(total = 7, steps = 7))
  with_plan(future::tweak(future::multisession, workers = 2L), {
    expect_equal(counted(), c(total = 7, steps = 7))
  })
})

test_that("a resume file continues an analysis and refuses another's", {
  file <- tempfile(fileext = ".rds")
  whole <- workers_fit(n.thread = 2L, resume = file)
  expect_identical(whole$draws, workers_fit(n.thread = 2L)$draws)
  # Half of the chains lost: the second call samples them again, and only them.
  saved <- readRDS(file)
  lost <- seq(1L, length(saved$done), by = 2L)
  saved$done[lost] <- FALSE
  saved$results[lost] <- list(NULL)
  saveRDS(saved, file)
  sampled <- new.env()
  sampled$chains <- 0L
  trace("run_chain_block", bquote(assign("chains", get("chains", .(sampled)) + length(block$chains), .(sampled))),
        where = asNamespace("pelorin"), print = FALSE)
  on.exit(untrace("run_chain_block", where = asNamespace("pelorin")))
  resumed <- workers_fit(n.thread = 3L, resume = file)
  expect_identical(sampled$chains, length(lost))
  expect_identical(resumed$draws, whole$draws)
  expect_identical(resumed$chains, whole$chains)

  other <- tempfile(fileext = ".rds")
  saveRDS(list(1), other)
  cases <- list(list(quote(workers_fit(resume = file, seed = 6L)), "holds the chains of another analysis"),
                list(quote(workers_fit(resume = file, confounder.prob = 0.4)), "holds the chains of another analysis"),
                list(quote(workers_fit(resume = other)), "is not a file of pelorin's chains"),
                list(quote(workers_fit(resume = 3)), "'resume' must be NULL or the path of a file"),
                list(quote(workers_fit(resume = file.path(tempfile(), "x.rds"))), "does not exist"))
  for (case in cases) expect_error(eval(case[[1L]]), case[[2L]], fixed = TRUE, info = deparse(case[[1L]]))
})

test_that("a worker killed mid-run is named, the other's chains are kept, and a resume completes the run", {
  skip_on_os("windows")
  data <- interface_data(300L)
  run <- function(..., n.thread = 1L) {
    set.seed(1)
    quietly_unmixed(pelorin(outcome ~ age + group + flag, data, "treated", grid.dim = c(4L, 3L), n.sim = 2000L,
            n.burn.init = 500L, n.burn.cell = 50L, n.thread = n.thread, benchmark = FALSE, progress = FALSE, ...))
  }
  file <- tempfile(fileext = ".rds")
  cluster <- parallel::makePSOCKcluster(2L)
  pids <- unlist(parallel::clusterCall(cluster, Sys.getpid))
  system(sprintf("(sleep 1.5; kill -9 %d)", pids[2L]), wait = FALSE)
  error <- tryCatch(run(cluster = cluster, resume = file), error = identity)
  try(parallel::stopCluster(cluster), silent = TRUE)
  expect_s3_class(error, "pelorin_worker_error")
  # Named by its process, or, when it died between blocks, by the plan's node.
  expect_match(conditionMessage(error),
               sprintf("^(the worker in process %d on \\S+|a worker) stopped before it returned its chains", pids[2L]))
  expect_match(conditionMessage(error), "of 24 chains are lost; the \\d+ of 24 chains that finished are kept in")
  expect_gt(sum(readRDS(file)$done), 0L)
  # A stopped cluster is named before anything is sent.
  expect_error(run(cluster = cluster), "node 1 of the cluster does not run", fixed = TRUE)

  fresh <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(fresh))
  expect_identical(run(cluster = fresh, resume = file)$draws, run(n.thread = 2L)$draws)
})

test_that("Ctrl-C keeps the finished chains, returns soon, and a resume on the same plan equals the uninterrupted run", {
  skip_on_os("windows")
  skip_if_not(nzchar(Sys.which("setsid")), "setsid is needed to send Ctrl-C to a process group")
  # Ctrl-C goes to the whole process group, as a terminal sends it, so that the
  # workers hear it too; it comes once a block of chains has been kept, and
  # the time back counts from it.
  output <- run_in_fresh_r(own_group = TRUE, c(
    "library(pelorin)",
    interrupt_lines,
    "set.seed(2)",
    "d <- data.frame(x = rnorm(300), z = rbinom(300, 1, 0.5))",
    "d$y <- d$x + d$z + rnorm(300)",
    "run <- function(...) {",
    "  set.seed(1)",
    "  pelorin(y ~ x, d, 'z', grid.dim = c(4L, 3L), n.sim = 2000L, n.burn.init = 500L, n.burn.cell = 50L,",
    "          benchmark = FALSE, progress = FALSE, ...)$draws",
    "}",
    "whole <- run(n.thread = 2L)",
    "for (plan in c('here', 'multisession')) {",
    "  if (plan == 'multisession') future::plan(future::multisession, workers = 2L)",
    "  file <- tempfile(fileext = '.rds')",
    "  interrupt_when(file, group = TRUE)",
    "  said <- character()",
    "  outcome <- withCallingHandlers(tryCatch(run(n.thread = 1L, resume = file), interrupt = function(e) 'interrupted'),",
    "                                 message = function(m) said <<- c(said, conditionMessage(m)))",
    "  back <- since_interrupt()",
    "  kept <- sum(readRDS(file)$done)",
    "  cat(plan, if (identical(outcome, 'interrupted')) 'interrupted' else 'finished',",
    "      if (back < 1.5) 'soon' else 'late', if (kept < 24L) 'partly kept' else kept, '\\n')",
    "  cat(plan, if (any(grepl('chains that finished are kept in', said))) 'told' else 'silent', '\\n')",
    "  same <- tryCatch(identical(run(n.thread = 2L, resume = file), whole), error = conditionMessage)",
    "  cat(plan, if (isTRUE(same)) 'same' else if (isFALSE(same)) 'different' else same, '\\n')",
    "}"))
  expect_equal(output, c("here interrupted soon partly kept", "here told", "here same",
                         "multisession interrupted soon partly kept", "multisession told", "multisession same"))
})
