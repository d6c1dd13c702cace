# Checks of the data before anything is sampled: each refuses, with what is
# wrong and what to do, an analysis that would otherwise fail deep inside R or
# the sampler, or quietly return a number that means nothing.

# The outcome sampler never makes a leaf of fewer observations than this (its
# trees' default), so a tree can split on the treatment only where a node holds
# at least this many treated and this many controls.
minimum_leaf_size <- 5L

# The largest values of the size arguments. Each lies far beyond what an
# analysis needs; a larger one is a slip (a unit, an exponent) that would
# otherwise run for years or exhaust the machine's memory before it is noticed.
size_limits <- c(n.sim = 1e7, n.burn.init = 1e8, n.burn.cell = 1e8, n.thin = 1e6, n.chain = 1000,
                 n.thread = 1024, ntree = 1e6, keepevery = 1e6, max.iter = 1e5, grid.dim = 1000)

size_limit <- function(name) if (name %in% names(size_limits)) size_limits[[name]] else .Machine$integer.max

check_size_limit <- function(value, name, limit = size_limit(name)) {
  if (any(value > limit))
    stop_input(sprintf("'%s' = %s is far beyond what an analysis needs; it may be at most %s", name,
                       format(max(value), digits = 3L), format(limit, big.mark = ",", scientific = FALSE)))
}

# One whole number no smaller than minimum and within the argument's size
# limit, as an integer.
check_count <- function(value, name, minimum = 0L) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value != round(value) ||
      value < minimum)
    stop_input(sprintf("'%s' must be one whole number of at least %d", name, minimum))
  check_size_limit(value, name)
  as.integer(value)
}

check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    stop_input(sprintf("'%s' must be TRUE or FALSE", name))
}

check_probability <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value <= 0 || value >= 1)
    stop_input(sprintf("'%s' must be one probability strictly between 0 and 1", name))
}

# pelorin() holds every draw of every cell several times over while it
# gathers them (the routine's estimates and both arms' means, then the
# arrays made from them); refused when that cannot fit in the machine's memory.
draw_copies <- 10

check_draws_memory <- function(n.sim, numCells, available = physical_memory_bytes()) {
  needed <- draw_copies * 8 * as.double(n.sim) * numCells
  if (is.finite(available) && needed > available)
    stop_input(sprintf(paste("'n.sim' = %d draws in each of %d cells need about %s of memory, more than the %s",
                             "of this machine: choose a smaller n.sim or a smaller grid"),
                       n.sim, numCells, format_bytes(needed), format_bytes(available)))
}

# What a local analysis of n observations and p covariates holds at its
# peak, in bytes, fitted to the peak resident size of pelorin() at n = 1e5
# and 1e6 on 1 to 15 threads (bench/memory.R). Two moments compete. Before
# the chains, the overlap check's BART fit runs beside its kept fits of every
# training and counterfactual row. Later, every thread that runs a chain
# holds one outcome fit, the treatment model's state and the engine's
# vectors of the confounder and its probabilities. Both rest on R itself and
# on the copies of the n x (p + 2) data that R and the sampler hold at the
# time: the frame, the design, the sampler's designs with the treatment and
# the counterfactual rows, R's transient copies while it builds them, and in
# the chains' time the overlap check's results and the chains' starting values.
# Case weights add vectors to every thread's state (weighted_thread_bytes).
estimated_analysis_bytes <- function(n, p, threads, model, n.test = n, weighted = FALSE) {
  n <- as.double(n)
  data <- 8 * n * (p + 2)
  treatment <- switch(class(model)[1L],
                      # The probit refit's working vectors and starting means.
                      probitEMTreatmentModel = 8 * n * 12,
                      # Latent values, linear predictors and the treatment's
                      # probabilities given U = 0 and U = 1.
                      probitTreatmentModel = 8 * n * 4,
                      bartTreatmentModel = bart_fit_bytes(model$ntree, n, p, 0) + 8 * n,
                      0)
  per_thread <- bart_fit_bytes(outcome_trees, n, p + 1, n.test) + treatment + 5 * 8 * n +
    if (weighted) weighted_thread_bytes(n, p, model) else 0
  shared <- r_session_bytes + chain_data_copies * data
  overlap <- r_session_bytes + overlap_data_copies * data + overlap_check_bytes(n, p, n.test)
  c(shared = shared, per.thread = per_thread, overlap = overlap,
    total = max(overlap, shared + threads * per_thread))
}

# What case weights add to a thread's state: the engine's offsets and counts
# of each row's copies with U = 1, the outcome fit's weights, copy offsets and
# shifted copies, and the treatment model's own. The default model fits every
# row twice (its copies with U = 0 and with U = 1), so it holds a doubled
# design [1, x; 1, x], the doubled response, prior weights and offsets, and
# twice the refit's working vectors and starting means; the Bayesian probit
# keeps W X, and BART its zero offsets and copy offsets beside its own fit's
# three weighted vectors. Checked by bench/memory.R with weights.
weighted_thread_bytes <- function(n, p, model) {
  treatment <- switch(class(model)[1L],
                      probitEMTreatmentModel = 2 * (p + 1) + 6 + 10 + 1,
                      probitTreatmentModel = p + 1,
                      bartTreatmentModel = 2 + 3,
                      0)
  8 * n * (2 + 3 + treatment)
}

# The overlap check's fit and its kept fits of the training and
# counterfactual rows; it takes their spreads a block at a time and collects
# its garbage before it returns, so it leaves nothing for the chains' time.
overlap_check_bytes <- function(n, p, n.test) {
  8 * overlap_draws(n) * (n + n.test) + bart_fit_bytes(overlap_fit_settings$ntree, n, p + 1, n.test)
}
r_session_bytes <- 125e6
overlap_data_copies <- 13
chain_data_copies <- 19
outcome_trees <- 75

# One BART fit of wendle: every tree's order of the observations (3 bytes
# each from 2^16 to 2^24 observations, else 4) and its nodes, the bins of the training and test rows (2 bytes per
# value), eight vectors of the observations, the test rows' leaves (2 bytes
# each: in every tree while that takes at most 16 MB, else in one) and a
# piece's draws of the fits (at most 16 MB).
bart_fit_bytes <- function(trees, n, p, n.test) {
  leaves <- max(2, min(max(32, 8192 / trees), n / 5))
  test_leaves <- 2 * n.test * if (2 * trees * n.test <= 2^24) trees else 1
  order <- if (n >= 2^16 && n < 2^24) 3 else 4
  trees * (order * n + 56 * (2 * leaves - 1) + 64) + 2 * p * (n + n.test) + 8 * 8 * n + test_leaves +
    min(8 * (n + n.test) * max(1, 2^25 %/% (n * trees)), 16.8e6)
}

# Refuses a local analysis that the estimate above does not fit in the
# machine's memory, naming what to change.
check_analysis_memory <- function(n, p, threads, model, n.test = n, weighted = FALSE,
                                  available = physical_memory_bytes()) {
  estimate <- estimated_analysis_bytes(n, p, threads, model, n.test, weighted)
  needed <- estimate[["total"]]
  if (!is.finite(available) || needed <= available) return(invisible(needed))
  fitting <- floor((available - estimate[["shared"]]) / estimate[["per.thread"]])
  advice <- if (fitting >= 1 && estimate[["overlap"]] <= available)
    sprintf("use at most n.thread = %.0f", fitting) else "use fewer observations"
  stop(sprintf("an analysis of %.0f observations on %d thread%s needs about %s of memory, more than the %s of this machine: %s",
               n, threads, if (threads == 1) "" else "s", format_bytes(needed), format_bytes(available), advice),
       call. = FALSE)
}

# The machine's memory from the kernel's /proc/meminfo; NA where there is none.
physical_memory_bytes <- function(meminfo = "/proc/meminfo") {
  lines <- tryCatch(suppressWarnings(readLines(meminfo)), error = function(e) character())
  total <- grep("^MemTotal:[[:space:]]*[0-9]+ kB", lines, value = TRUE)
  if (length(total) != 1L) return(NA_real_)
  1024 * as.numeric(sub("^MemTotal:[[:space:]]*([0-9]+) kB.*$", "\\1", total))
}

format_bytes <- function(bytes) {
  power <- min(4L, max(0L, floor(log(bytes, 1000))))
  sprintf("%.1f %s", bytes / 1000^power, c("bytes", "kB", "MB", "GB", "TB")[power + 1L])
}

# Column types that no model matrix can hold.
check_column_types <- function(data, names) {
  for (name in intersect(names, names(data))) {
    column <- data[[name]]
    type <- if (is.raw(column)) "raw" else if (is.complex(column)) "complex" else if (is.list(column)) "a list"
    if (!is.null(type))
      stop_input(sprintf("the column '%s' of 'data' is of type %s, which cannot enter the model; convert it with %s first",
                         name, type, "as.numeric() or factor()"))
  }
}

check_finite_outcome <- function(y, outcome) {
  infinite <- sum(is.infinite(y))
  if (infinite > 0L)
    stop_input(sprintf("the outcome '%s' has %d infinite value%s; remove or recode %s", outcome, infinite,
                       if (infinite == 1L) "" else "s", if (infinite == 1L) "it" else "them"))
}

check_finite_covariates <- function(x) {
  bad <- colnames(x)[apply(x, 2L, function(column) any(is.infinite(column)))]
  if (length(bad) > 0L)
    stop_input(sprintf("the covariate%s %s %s infinite values; remove or recode them", if (length(bad) == 1L) "" else "s",
                       paste0("'", bad, "'", collapse = ", "), if (length(bad) == 1L) "has" else "have"))
}

# The sampler sees the outcome standardized. Squares of values beyond about
# 1e154 overflow and those below about 1e-154 underflow, so the standard
# deviation is then infinite or zero although the values differ.
check_outcome_scale <- function(y, outcome) {
  if (length(y) < 2L || max(y) == min(y))
    stop_input(sprintf("the outcome '%s' does not vary: every observation has the value %s", outcome,
                       format(y[1L])))
  spread <- stats::sd(y)
  if (!is.finite(spread) || spread > 1e150)
    stop_input(sprintf(paste("the outcome '%s' is too large to standardize (its values reach %s);",
                             "express it in larger units, for example divided by a power of ten"),
                       outcome, format(max(abs(y)), digits = 3L)))
  if (spread < 1e-150)
    stop_input(sprintf(paste("the outcome '%s' varies too little to standardize (its standard deviation is %s);",
                             "express it in smaller units, for example multiplied by a power of ten"),
                       outcome, format(spread, digits = 3L)))
}

# With fewer than minimum_leaf_size observations in an arm no tree of the
# outcome model can split on the treatment, and the estimate would be zero
# with a spuriously narrow interval.
check_arm_sizes <- function(z, treatment) {
  counts <- c(treated = sum(z == 1), controls = sum(z == 0))
  short <- counts < minimum_leaf_size
  if (any(short))
    stop_input(sprintf(paste("'%s' has %d treated and %d control observations: the outcome model needs at least %d",
                             "of each to estimate an effect of the treatment (its trees' leaves hold at least %d",
                             "observations, so no tree could split on %s); more %s are needed"),
                       treatment, counts[["treated"]], counts[["controls"]], minimum_leaf_size, minimum_leaf_size,
                       treatment, paste(names(counts)[short], collapse = " and ")))
}

# Under a flat prior the probit's posterior is proper only when no combination
# of the covariates separates treated from controls, completely or with ties:
# exactly when the maximum-likelihood fit exists, for the logit as for the
# probit. Without separation Newton's iterations have settled long before the
# 25th; with it the linear predictor of the separated observations keeps
# growing, by about one per iteration, however long the fit runs. The logit's
# heavier tails keep its fitted probabilities off 0 and 1 on merely nearly
# separated data, where the probit's would round.
check_probit_separation <- function(x, z, treatment) {
  linear_predictor <- function(iterations) {
    control <- stats::glm.control(epsilon = 1e-300, maxit = iterations)
    suppressWarnings(stats::glm.fit(cbind(1, x), z, family = stats::binomial(), control = control))$linear.predictors
  }
  drift <- abs(linear_predictor(50L) - linear_predictor(25L))
  separated <- sum(drift > 1)
  if (separated > 0L)
    stop_input(sprintf(paste("the covariates separate the treatment: a probit of '%s' on them predicts %d",
                             "observation%s with certainty, and under a flat prior its posterior is then improper;",
                             "use probitTreatment(\"normal\") or probitTreatment(\"studentt\"), whose priors keep the",
                             "coefficients finite, or bartTreatment()"),
                       treatment, separated, if (separated == 1L) "" else "s"))
}

# Messages raised in native code end with a newline, which R would print as a
# blank line and keep in conditionMessage(). The user sees them without it,
# and without the internal call that raised them, as the package's own
# conditions; those raised by the package's R code pass as they are.
without_native_newlines <- function(expr) {
  trim <- function(text) sub("\n+$", "", text)
  withCallingHandlers(
    tryCatch(expr, error = function(e) {
      if (inherits(e, "pelorin_error")) stop(e)
      stop_pelorin(trim(conditionMessage(e)))
    }),
    warning = function(w) {
      if (inherits(w, "pelorin_warning")) return()
      warn_pelorin(trim(conditionMessage(w)))
      invokeRestart("muffleWarning")
    })
}

# One of the choices, or the first where the argument was left at its default
# (the whole vector), as match.arg() gives it, but refusing NA, several
# values and abbreviations with the argument's name and its choices.
check_choice <- function(value, choices, name) {
  if (identical(value, choices)) return(choices[1L])
  if (!is.character(value) || length(value) != 1L || is.na(value) || !value %in% choices)
    stop_input(sprintf("'%s' must be one of %s", name, paste0("\"", choices, "\"", collapse = ", ")))
  value
}

# A formula term that the model matrix would silently leave out.
check_no_offset <- function(terms) {
  if (!is.null(attr(terms, "offset")))
    stop_input(sprintf(paste("the formula has an offset (%s), which pelorin() cannot honour: the outcome model",
                             "is fitted to the outcome itself; subtract the offset from the outcome instead"),
                       paste(vapply(attr(terms, "offset"), function(i) deparse1(attr(terms, "variables")[[i + 1L]]), ""),
                             collapse = ", ")))
}
