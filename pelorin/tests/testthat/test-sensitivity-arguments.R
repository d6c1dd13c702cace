# The sensitivity routine's argument checks: each text, and which check wins
# when several arguments are wrong.

fit_sensitivity <- function(args) do.call(function(...) .Call(pelorin:::pelorin_fitSensitivityAnalysis, ...), unname(args))

valid_arguments <- function() {
  x <- matrix(c(0.3, 0.9, 0.1, 0.5, 0.7, 0.2), 6, 1)
  z <- c(1, 0, 1, 0, 1, 0)
  list(y = c(1, -0.5, 2, 0.3, 1.7, -1.1), z = z, x = x, x_test = cbind(x, 1 - z),
       zetaY = 0, zetaZ = 0, confounderProbability = 0.5, estimand = "ATE",
       treatmentModel = structure(list(maxIter = 10L), class = "probitEMTreatmentModel"),
       iterationControl = list(n.sim = 2L, n.burn.init = 1L, n.burn.cell = 1L, n.thin = 1L,
                               n.thread = 1L),
       verbose = FALSE)
}

with_changes <- function(...) {
  args <- valid_arguments()
  changes <- list(...)
  args[names(changes)] <- changes
  args
}

probit_model <- function(...) structure(list(...), class = "probitTreatmentModel")
bart_model <- function(...) structure(list(...), class = "bartTreatmentModel")
em_model <- function(...) structure(list(...), class = "probitEMTreatmentModel")
control_without <- function(name) {
  control <- valid_arguments()$iterationControl
  control[[name]] <- NULL
  control
}
control_with <- function(...) {
  control <- valid_arguments()$iterationControl
  changes <- list(...)
  control[names(changes)] <- changes
  control
}

test_that("every check refuses its argument with its own text", {
  x <- valid_arguments()$x
  cases <- list(
    list(with_changes(y = 1:6), "y must be of type real."),
    list(with_changes(z = 1:6), "z must be of type real."),
    list(with_changes(x = matrix(1:6, 6)), "x must be of type real."),
    list(with_changes(y = numeric(), z = numeric()), "y must have positive length"),
    list(with_changes(z = c(1, 0)), "length of z and y must be equal"),
    list(with_changes(x = c(x)), "x must be a matrix"),
    list(with_changes(x = x[1:5, , drop = FALSE]), "num rows of x and length of y must be equal"),
    list(with_changes(x_test = matrix(1L, 6, 2)), "x_test must be of type real."),
    list(with_changes(x_test = rep(1, 12)), "x_test must be a matrix"),
    list(with_changes(x_test = matrix(1, 6, 3)),
         "num columns of x_test must be equal to that of the column-combined z vector and x matrix"),
    list(with_changes(zetaY = 0L), "zetaY must be of type real"),
    list(with_changes(zetaZ = 0L), "zetaZ must be of type real"),
    list(with_changes(estimand = 1), "estimand must be of type char"),
    list(with_changes(estimand = "ate"), "Illegal estimand type: ate. Must be 'ATE', 'ATT', or 'ATC'"),
    list(with_changes(treatmentModel = list(maxIter = 10L)), "treatment model not of appropriate class"),
    list(with_changes(treatmentModel = structure(list(), class = c("glmTreatmentModel", "bartTreatmentModel"))),
         "unrecognized treatment model: 'glmTreatmentModel'"),
    list(with_changes(treatmentModel = probit_model(scale = c(1, 1))),
         "probit treatment model lacks family attribute"),
    list(with_changes(treatmentModel = probit_model(family = "cauchy")),
         "unrecognized probit treatment model family: 'cauchy'"),
    list(with_changes(iterationControl = control_without("n.sim")), "n.sim must be specified in iteration control"),
    list(with_changes(iterationControl = control_without("n.burn.init")), "n.burn.init must be specified in iteration control"),
    list(with_changes(iterationControl = control_without("n.burn.cell")), "n.burn.cell must be specified in iteration control"),
    list(with_changes(iterationControl = control_without("n.thin")), "n.thin must be specified in iteration control"),
    list(with_changes(iterationControl = control_without("n.thread")), "n.thread must be specified in iteration control"),
    list(with_changes(verbose = 1), "verbose must be of type logical"),
    list(with_changes(verbose = logical()), "verbose must be of length at least 1"),
    # What the checks above leave open and only this routine reads.
    list(with_changes(estimand = character()), "estimand must have length at least 1"),
    list(with_changes(iterationControl = control_with(n.sim = 0L)), "n.sim in iteration control must be a positive integer"),
    list(with_changes(iterationControl = control_with(n.sim = 2)), "n.sim in iteration control must be a positive integer"),
    list(with_changes(iterationControl = control_with(n.burn.init = -1L)), "n.burn.init in iteration control must be a non-negative integer"),
    list(with_changes(iterationControl = control_with(n.burn.cell = NA_integer_)), "n.burn.cell in iteration control must be a non-negative integer"),
    list(with_changes(iterationControl = control_with(n.thin = 0L)), "n.thin in iteration control must be a positive integer"),
    list(with_changes(iterationControl = control_with(n.thread = -4L)), "n.thread in iteration control must be a non-negative integer"),
    list(with_changes(iterationControl = control_with(n.thin = .Machine$integer.max)),
         "n.thin in iteration control is 2147483647, far beyond what an analysis needs: it may be at most 1000000"),
    list(with_changes(zetaY = c(0, NaN)), "zetaY must hold finite numbers (no NA, NaN or Inf)"),
    list(with_changes(zetaZ = c(-Inf, 0)), "zetaZ must hold finite numbers (no NA, NaN or Inf)"),
    list(with_changes(zetaZ = c(0, -1e155), treatmentModel = bart_model(k = 2, ntree = 10L, keepevery = 1L)),
         "zetaZ must lie within -1e+10 and 1e+10 for the BART treatment model, whose probit offsets are zetaZ times the confounder; -1e+155 is beyond that"),
    # The rules both routines share, checked by the same code (see test-chains.R).
    list(with_changes(z = rep(1, 6)), "z must hold both treated (1) and control (0) observations"),
    list(with_changes(confounderProbability = 1), "confounderProbability must be between 0 and 1, both excluded"),
    list(with_changes(treatmentModel = em_model(maxIter = 0L)),
         "maxIter of the probit EM treatment model must be a positive integer"),
    list(with_changes(treatmentModel = structure(list(maxIter = 30L, newtonSteps = -1L),
                                                 class = "probitEMTreatmentModel")),
         "newtonSteps of the probit EM treatment model must be a non-negative integer"),
    # Trees that cannot fit in any machine's memory are refused before anything is allocated.
    list(with_changes(zetaZ = rep(0, 1024), iterationControl = control_with(n.thread = 1024L),
                      treatmentModel = bart_model(k = 2, ntree = 1000000L, keepevery = 1L)),
         "ntree = 1000000 of the BART treatment model needs at least")
  )
  for (case in cases) {
    expect_error(fit_sensitivity(case[[1]]), case[[2]], fixed = TRUE)
  }
})

test_that("the first failing check wins", {
  cases <- list(
    list(with_changes(treatmentModel = probit_model(), iterationControl = list()),
         "probit treatment model lacks family attribute"),
    # Unchecked by the original order, so checked only after it.
    list(with_changes(treatmentModel = em_model(), iterationControl = control_without("n.thin")),
         "n.thin must be specified in iteration control"),
    list(with_changes(estimand = character(), verbose = "yes"), "verbose must be of type logical"),
    list(with_changes(confounderProbability = 2, treatmentModel = em_model()),
         "confounderProbability must be between 0 and 1, both excluded"),
    list(with_changes(x_test = numeric(), iterationControl = control_with(n.sim = -1L)),
         "n.sim in iteration control must be a positive integer")
  )
  for (case in cases) {
    expect_error(fit_sensitivity(case[[1]]), case[[2]], fixed = TRUE)
  }
})

test_that("a second class and names the routine does not read are ignored", {
  args <- with_changes(treatmentModel = structure(list(other = 1, maxIter = 10L),
                                                  class = c("probitEMTreatmentModel", "list")),
                       iterationControl = c(valid_arguments()$iterationControl, extra = "x"))
  result <- fit_sensitivity(args)
  expect_named(result, c("sens.coef", "sens.se"))
})
