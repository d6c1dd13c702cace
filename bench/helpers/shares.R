# Where an analysis's time goes, from a call-graph profile: the analysis runs
# in a child R under `perf record` (cpu-clock samples, DWARF unwinding), and
# each share is the part of the analysis's samples whose stack holds the
# function named (inclusive time): the outcome fit's callback for the
# treatment step, the engine's calls of the treatment model's operations
# (inlined there, so named by perf as the inlined frame) for the model.

# The inclusive share of each symbol matching a pattern, in percent of all samples.
inclusive_shares <- function(perf_data, patterns) {
  report <- system2("perf", c("report", "-i", perf_data, "--children", "--sort", "symbol",
                              "--stdio", "-g", "none"), stdout = TRUE, stderr = FALSE)
  rows <- grep("^ +[0-9.]+% +[0-9.]+% ", report, value = TRUE)
  percent <- as.numeric(sub("^ +([0-9.]+)%.*", "\\1", rows))
  symbol <- trimws(sub("( +-)+ *$", "", sub("^ +[0-9.]+% +[0-9.]+% +\\[.\\] +", "", rows)))
  # One figure per name; a name matched by a pattern is not nested in another match.
  keep <- !duplicated(symbol)
  vapply(patterns, function(pattern) sum(percent[keep & grepl(pattern, symbol)]), 0)
}

perf_works <- function() {
  nzchar(Sys.which("perf")) &&
    system2("perf", c("record", "-e", "cpu-clock", "-o", "/dev/null", "true"),
            stdout = FALSE, stderr = FALSE) == 0
}

# Profiles one analysis (the chains routine, one thread) per treatment model
# and prints the treatment step's, the treatment model's, the GLM's and the
# outcome BART's shares of the analysis.
print_treatment_shares <- function(bench_directory, models = names(treatment_models)) {
  if (!perf_works()) {
    cat("  perf is not available: no profile (apt-get install linux-perf)\n")
    return(invisible(NULL))
  }
  patterns <- c(analysis = "^pelorin_fitSensitivityChains$",
                step = "^norvel::\\(anonymous namespace\\)::iterationCallback<",
                model = "^callTreatmentModel<",
                glm = "^glm_fitGeneralizedLinearModel$",
                outcome = "^wendle::Sampler::run$")
  cat(sprintf("  %-9s %9s %15s %16s %8s %14s\n", "model", "analysis", "treatment step",
              "treatment model", "GLM", "outcome BART"))
  for (name in models) {
    perf_data <- tempfile(fileext = ".data")
    child <- sprintf(paste("library(pelorin); source(%s); d <- simulate(2000, 10, 1);",
                           "cat(system.time(analyze_chains(d, treatment_models[[%s]], 1L))[['elapsed']])"),
                     deparse(file.path(bench_directory, "helpers", "analysis.R")), deparse(name))
    seconds <- as.numeric(system2("perf", c("record", "-q", "-e", "cpu-clock", "-F", "1000",
                                            "--call-graph", "dwarf,16384", "-o", perf_data,
                                            file.path(R.home("bin"), "Rscript"), "-e",
                                            shQuote(child)), stdout = TRUE, stderr = FALSE))
    shares <- inclusive_shares(perf_data, patterns)
    unlink(perf_data)
    relative <- 100 * shares / shares[["analysis"]]
    # The outcome fit's run holds the callback, which is the treatment step.
    cat(sprintf("  %-9s %8.2fs %14.1f%% %15.1f%% %7.1f%% %13.1f%%\n", name, seconds,
                relative[["step"]], relative[["model"]], relative[["glm"]],
                relative[["outcome"]] - relative[["step"]]))
  }
}
