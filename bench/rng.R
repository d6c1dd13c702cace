# pelorin's generators against R's own: 10^7 Mersenne-Twister uniforms and
# 10^7 inversion normals, each filled into a preallocated vector, against
# runif() and rnorm() of the same length. Prints both times and their ratio.
# The draws are checked to be R's own values first.
library(pelorin)

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(dirname(script))
include <- file.path(here, "..", "pelorin", "inst", "include")
library_file <- file.path(find.package("pelorin"), "libs", "pelorin.so")

build <- tempfile("rng-bench")
dir.create(build)
invisible(file.copy(file.path(here, "rng_draws.cpp"), build))
Sys.setenv(PKG_CPPFLAGS = paste0("-I", include),
           PKG_LIBS = paste0(library_file, " -Wl,-rpath,", dirname(library_file)))
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "SHLIB", "--preclean", "-o", file.path(build, "rng_draws.so"),
                    file.path(build, "rng_draws.cpp")), stdout = FALSE)
if (status != 0) stop("could not build the benchmark routines")
dll <- dyn.load(file.path(build, "rng_draws.so"))

n <- 1e7
repetitions <- 5
RNGkind("Mersenne-Twister", "Inversion")

ours <- function(routine) .Call(getNativeSymbolInfo(routine, dll), numeric(n))
median_seconds <- function(draw) {
  draw()
  median(vapply(seq_len(repetitions), function(i) system.time(draw())[["elapsed"]], numeric(1)))
}
same_values <- function(routine, theirs) {
  set.seed(42); a <- ours(routine)
  set.seed(42); b <- theirs(n)
  identical(a, b)
}

cat(sprintf("%g draws each, median of %d runs\n", n, repetitions))
for (case in list(list("uniform (Mersenne-Twister)", "rngbench_fillUniforms", runif, "runif"),
                  list("normal (inversion)", "rngbench_fillNormals", rnorm, "rnorm"))) {
  label <- case[[1]]; routine <- case[[2]]; theirs <- case[[3]]; name <- case[[4]]
  if (!same_values(routine, theirs)) stop(label, ": draws differ from R's ", name)
  pelorin_seconds <- median_seconds(function() ours(routine))
  r_seconds <- median_seconds(function() theirs(n))
  cat(sprintf("  %s: identical to %s\n", label, name))
  cat(sprintf("    pelorin: %.4f s\n", pelorin_seconds))
  cat(sprintf("    %-7s  %.4f s\n", paste0(name, ":"), r_seconds))
  cat(sprintf("    %s / pelorin: %.2f\n", name, r_seconds / pelorin_seconds))
}
