# pelorin's generators against R's own: 10^7 Mersenne-Twister uniforms,
# 10^7 inversion normals and 10^7 L'Ecuyer-CMRG uniforms (the chains'
# generator, one at a time and as one vector), each filled into a
# preallocated vector, against runif() and rnorm() of the same length. Prints
# both times and their ratio; the draws are checked to be R's own values
# first. Then the probit model's latent draws: 10^7 standard normals above
# bounds spread over -2 to 2, one at a time by rejection against one vector
# by inversion.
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
for (case in list(list("uniform (Mersenne-Twister)", "rngbench_fillUniforms", runif, "runif", "Mersenne-Twister"),
                  list("normal (inversion)", "rngbench_fillNormals", rnorm, "rnorm", "Mersenne-Twister"),
                  list("uniform (L'Ecuyer-CMRG), one at a time", "rngbench_fillUniforms", runif, "runif",
                       "L'Ecuyer-CMRG"),
                  list("uniforms (L'Ecuyer-CMRG), one vector", "rngbench_fillUniformVector", runif, "runif",
                       "L'Ecuyer-CMRG"))) {
  label <- case[[1]]; routine <- case[[2]]; theirs <- case[[3]]; name <- case[[4]]
  RNGkind(case[[5]], "Inversion")
  if (!same_values(routine, theirs)) stop(label, ": draws differ from R's ", name)
  pelorin_seconds <- median_seconds(function() ours(routine))
  r_seconds <- median_seconds(function() theirs(n))
  cat(sprintf("  %s: identical to %s\n", label, name))
  cat(sprintf("    pelorin: %.4f s\n", pelorin_seconds))
  cat(sprintf("    %-7s  %.4f s\n", paste0(name, ":"), r_seconds))
  cat(sprintf("    %s / pelorin: %.2f\n", name, r_seconds / pelorin_seconds))
}

RNGkind("L'Ecuyer-CMRG", "Inversion")
bounds <- seq(-2, 2, length.out = n)
truncated <- function(vector) {
  function() .Call(getNativeSymbolInfo("rngbench_fillTruncatedNormals", dll), bounds + 0, vector)
}
one_at_a_time <- median_seconds(truncated(FALSE))
as_vector <- median_seconds(truncated(TRUE))
cat("  normals above bounds from -2 to 2 (L'Ecuyer-CMRG)\n")
cat(sprintf("    one at a time by rejection: %.4f s\n", one_at_a_time))
cat(sprintf("    one vector by inversion:    %.4f s\n", as_vector))
cat(sprintf("    rejection / inversion: %.2f\n", one_at_a_time / as_vector))
