# A small data set with a continuous covariate, a factor and a binary one.
interface_data <- function(n = 40L) {
  state <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(state)) assign(".Random.seed", state, globalenv()))
  set.seed(17)
  data <- data.frame(age = round(rnorm(n, 30, 6)), group = factor(sample(c("a", "b", "c"), n, TRUE)),
                     flag = rbinom(n, 1L, 0.4))
  data$treated <- rbinom(n, 1L, stats::pnorm(-0.5 + 0.05 * (data$age - 30) + 0.5 * data$flag))
  data$outcome <- 10 + 0.3 * data$age - 2 * data$treated + (data$group == "b") + rnorm(n)
  data
}

# The routine's arguments as pelorin() would pass them, without running it.
interface_arguments <- function(formula, data, treatment, estimand = "ATE", model = probitEMTreatment(),
                                zetaY = NULL, zetaZ = NULL, standardize = TRUE) {
  ns <- asNamespace("pelorin")
  frame <- ns$analysis_frame(formula, data, treatment, na.omit)
  design <- ns$analysis_design(frame, standardize)
  model <- ns$complete_treatment_model(model, ncol(design$x))
  strengths <- ns$covariate_strengths(design, 0.5)
  grid <- ns$analysis_grid(zetaY, zetaZ, c(9L, 5L), strengths$treatment.effect, design, scale = strengths$scale)
  sampling <- ns$sampling_settings(10L, 5L, 2L, 1L, n.chain = 2L, n.thread = 1L)
  list(arguments = ns$routine_arguments(design, grid, estimand, model, sampling, 0.5, FALSE),
       design = design, grid = grid, strengths = strengths)
}

# A result with draws of a known surface: mean(zetaY, zetaZ) plus the same
# symmetric offsets in every cell. Two covariates: "near", on the grid and
# placed as a benchmark whose cell has the surface's value, and "far", off it.
# U's partial R2 scale has a residual sd of 1 grid unit.
synthetic_result <- function(surface, zetaY, zetaZ, offsets = c(-2, -1, 0, 1, 2),
                             scale = list(residual.sd = 1, variance.U = 0.25)) {
  means <- outer(zetaY, zetaZ, surface)
  draws <- array(rep(as.vector(means), each = length(offsets)) + offsets,
                 c(length(offsets), length(zetaY), length(zetaZ)))
  covariates <- data.frame(covariate = c("near", "far"), r2.outcome = c(0.05, 0.9), r2.treatment = c(0.04, 0.01),
                           zetaY = c(0.5, 50), zetaZ = c(0.4, 0.2), direction = c("weakens", "strengthens"),
                           strength = sqrt(c(0.05 * 0.04, 0.9 * 0.01)), stringsAsFactors = FALSE)
  placed <- data.frame(covariate = "near", multiple = 1, r2.outcome = 0.05, r2.treatment = 0.04, zetaY = 0.5,
                       zetaZ = 0.4, direction = "weakens", stringsAsFactors = FALSE)
  confounding <- list(placed = placed, draws = matrix(surface(0.5, 0.4) + offsets), covariates = covariates,
                     dropped = data.frame(covariate = "far", multiple = 2), scale = scale)
  asNamespace("pelorin")$new_pelorin(
    draws, zetaY, zetaZ, confounding, call = quote(pelorin(y ~ x, d, "z")),
    settings = list(estimand = "ATE", treatment.model = probitEMTreatment(), standardize = TRUE),
    data = list(outcome = "y", treatment = "z", n = 50L, n.treated = 20L, outcome.sd = 2))
}

# A fit of few draws, whose cells are not expected to mix, without the
# warning that says so.
allow_unmixed <- function(expr) {
  withCallingHandlers(expr, pelorin_unmixed_warning = function(w) invokeRestart("muffleWarning"))
}
