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
  benchmarks <- ns$covariate_benchmarks(design)
  grid <- ns$analysis_grid(zetaY, zetaZ, c(9L, 5L), benchmarks$treatment.effect, design)
  control <- ns$iteration_control(10L, 5L, 2L, 1L, 1L)
  list(arguments = ns$routine_arguments(design, grid, estimand, model, control, 0.5, FALSE),
       design = design, grid = grid, benchmarks = benchmarks$table)
}

# A result with draws of a known surface: mean(zetaY, zetaZ) plus the same
# symmetric offsets in every cell.
synthetic_result <- function(surface, zetaY, zetaZ, offsets = c(-2, -1, 0, 1, 2)) {
  means <- outer(zetaY, zetaZ, surface)
  draws <- array(rep(as.vector(means), each = length(offsets)) + offsets,
                 c(length(offsets), length(zetaY), length(zetaZ)))
  benchmarks <- data.frame(covariate = c("near", "far"), zetaY = c(0.5, 50), zetaZ = c(-0.5, 0.2),
                           per = "0 to 1", stringsAsFactors = FALSE)
  asNamespace("pelorin")$new_pelorin(
    draws, zetaY, zetaZ, benchmarks, call = quote(pelorin(y ~ x, d, "z")),
    settings = list(estimand = "ATE", treatment.model = probitEMTreatment(), standardize = TRUE),
    data = list(outcome = "y", treatment = "z", n = 50L, n.treated = 20L, outcome.sd = 2))
}
