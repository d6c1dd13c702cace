# Where an analysis's time goes, from a call-graph profile: the analysis runs
# in a child R under `perf record` (cpu-clock samples, DWARF unwinding), and
# each share is the part of the analysis's samples whose stack holds the
# function named (inclusive time): the outcome fit's callback for the
# treatment step, the engine's calls of the treatment model's operations
# (inlined there, so named by perf as the inlined frame) for the model, the
# outcome fit's run outside the callback for the outcome BART.

# The share of samples, in percent, whose stack has a frame matching each
# pattern, counting only the samples of the analysis (a frame matching
# `within`); a pattern listed in `outside` is counted only where the
# patterns named there have no frame (the outcome fit without the treatment
# step it calls, which may itself run a BART fit).
sample_shares <- function(perf_data, patterns, within, outside = list()) {
  lines <- system2("perf", c("script", "-i", perf_data, "-F", "ip,sym"), stdout = TRUE, stderr = FALSE)
  sample <- cumsum(!nzchar(trimws(lines)))
  # "address symbol", the symbol of an inlined frame marked as such.
  frames <- sub(" \\(inlined\\)$", "", sub("^[0-9a-f]+ ", "", trimws(lines)))
  has <- vapply(c(list(within = within), patterns), function(pattern) {
    as.vector(tapply(grepl(pattern, frames), sample, any))
  }, logical(length(unique(sample))))
  counted <- has[, "within"]
  for (name in names(outside)) {
    counted_here <- has[, name] & !apply(has[, outside[[name]], drop = FALSE], 1L, any)
    has[, name] <- counted_here
  }
  100 * colSums(has[counted, names(patterns), drop = FALSE]) / sum(counted)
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
  patterns <- c(step = "^norvel::\\(anonymous namespace\\)::iterationCallback<",
                model = "^callTreatmentModel<",
                glm = "^(glm_fitGeneralizedLinearModel|glm::ProbitRefit::fit)$",
                outcome = "^wendle::Sampler::run$")
  cat(sprintf("  %-9s %9s %15s %16s %8s %14s\n", "model", "analysis", "treatment step",
              "treatment model", "GLM", "outcome BART"))
  for (name in models) {
    perf_data <- tempfile(fileext = ".data")
    child <- sprintf(paste("library(pelorin); source(%s); d <- simulate(2000, 10, 1);",
                           "cat(system.time(analyze_chains(d, treatment_models[[%s]], 1L))[['elapsed']])"),
                     deparse(file.path(bench_directory, "helpers", "analysis.R")), deparse(name))
    seconds <- as.numeric(system2("perf", c("record", "-q", "-e", "cpu-clock", "-F", "1000",
                                            "--call-graph", "dwarf,65528", "-o", perf_data,
                                            file.path(R.home("bin"), "Rscript"), "-e",
                                            shQuote(child)), stdout = TRUE, stderr = FALSE))
    relative <- sample_shares(perf_data, patterns, within = "^pelorin_fitSensitivityChains$",
                              outside = list(outcome = "step"))
    unlink(perf_data)
    cat(sprintf("  %-9s %8.2fs %14.1f%% %15.1f%% %7.1f%% %13.1f%%\n", name, seconds,
                relative[["step"]], relative[["model"]], relative[["glm"]],
                relative[["outcome"]]))
  }
}
