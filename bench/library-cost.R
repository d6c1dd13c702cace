# What a change of the package costs: the same analyses with this library
# and with another build's (for example main's before the change, installed
# elsewhere), alternating in fresh processes. The analyses are the README's
# birthwt analysis at pelorin()'s defaults on four threads, and one ATT
# analysis of bench/population.R's and of bench/coverage.R's simulations on
# one thread. Prints the median seconds of each with their spread and the
# median ratio of this library's to the other's, round by round. Arguments of
# pelorin() given as R code after the rounds go to this library's calls
# only, so that with this library's own path as the other it times a
# setting against the defaults.
#
#   Rscript bench/library-cost.R /path/to/other/library [rounds] [arguments]
#
# e.g. Rscript bench/library-cost.R .lib 5 "outcome.model = bartOutcome(k = 1, treatment.split = 4)"
arguments <- commandArgs(trailingOnly = TRUE)
if (length(arguments) < 1L) stop("name the other build's library")
other <- arguments[1L]
rounds <- if (length(arguments) >= 2L) as.integer(arguments[2L]) else 5L
extra <- if (length(arguments) >= 3L) paste(",", arguments[3L]) else ""
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(script) == 1L) dirname(script) else "bench", "helpers", "rounds.R"))

analyses <- c(
  birthwt = paste("data(birthwt, package = 'MASS');",
                  "birthwt$race <- factor(birthwt$race, labels = c('white', 'black', 'other'));",
                  "set.seed(1); seconds <- system.time(pelorin(bwt ~ age + lwt + race + ptl + ht + ui + ftv,",
                  "data = birthwt, treatment = 'smoke', n.thread = 4L, progress = FALSE EXTRA))[['elapsed']]"),
  population = paste("set.seed(1001); n <- 400; x <- matrix(rnorm(n * 3), n, 3, dimnames = list(NULL, paste0('x', 1:3)));",
                     "u <- rbinom(n, 1, 0.5); z <- rbinom(n, 1, pnorm(-0.2 + 0.6 * x[, 1] - 0.4 * x[, 2] + 0.5 * u));",
                     "y <- x[, 1] + sin(x[, 2]) + 0.5 * x[, 3]^2 + (1 + 2.5 * x[, 1]) * z + u + rnorm(n);",
                     "d <- data.frame(y, z, x); set.seed(1);",
                     "seconds <- system.time(pelorin(y ~ x1 + x2 + x3, d, 'z', estimand = 'ATT', zetaY = 1, zetaZ = 0.5,",
                     "standardize = FALSE, benchmark = FALSE, n.thread = 1L, progress = FALSE EXTRA))[['elapsed']]"),
  coverage = paste("set.seed(1); n <- 400; x1 <- rnorm(n); x2 <- rnorm(n); u <- rbinom(n, 1, 0.5);",
                   "z <- as.numeric(rnorm(n) < -0.2 + 0.5 * x1 + 0.8 * u); y <- x1 + 0.5 * x2 + (1 + 2.5 * x1) * z + u + rnorm(n);",
                   "d <- data.frame(y, z, x1, x2); set.seed(2);",
                   "seconds <- system.time(pelorin(y ~ x1 + x2, d, 'z', estimand = 'ATT', zetaY = 1 / sd(y), zetaZ = 0.8,",
                   "n.thread = 1L, benchmark = FALSE, progress = FALSE EXTRA))[['elapsed']]"))
with_library <- function(library, analysis, extra = "") {
  sprintf(paste(".libPaths(c('%s', .libPaths())); suppressMessages(library(pelorin));",
                "suppressWarnings({ %s }); cat(seconds, '\\n')"), library, sub(" EXTRA", extra, analysis, fixed = TRUE))
}
this <- find.package("pelorin", quiet = TRUE)
if (length(this) == 0L) stop("pelorin is not installed in this library")
for (name in names(analyses)) {
  contenders <- list(this = with_library(dirname(this), analyses[[name]], extra),
                     other = with_library(other, analyses[[name]]))
  seconds <- alternate_rounds(contenders, rounds)
  cat(sprintf("%s%s:\n", name, if (nzchar(extra)) sprintf(" (this library with%s)", sub("^,", "", extra)) else ""))
  print_rounds(seconds, list(`this / other` = c("this", "other")))
}
