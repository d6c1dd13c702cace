# The README's birthwt analysis (demo/birthwt.R's pelorin() call: 17 x 9
# grid, n.sim = 1000) on 2 threads and on every core, the two alternating
# within each of three rounds in fresh processes; medians with their spread.
#
#   Rscript bench/demo.R [rounds]
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
here <- normalizePath(if (length(script) == 1L) dirname(script) else "bench")
source(file.path(here, "helpers", "rounds.R"))
arguments <- commandArgs(TRUE)
rounds <- if (length(arguments) >= 1L) as.integer(arguments[1]) else 3L

demo_code <- function(threads) {
  sprintf(paste("suppressMessages(library(pelorin)); data(birthwt, package = 'MASS');",
                "birthwt$race <- factor(birthwt$race, labels = c('white', 'black', 'other'));",
                "set.seed(20240611); cat(system.time(pelorin(bwt ~ age + lwt + race + ptl + ht + ui + ftv,",
                "data = birthwt, treatment = 'smoke', zetaY = seq(-2, 2, by = 0.25), zetaZ = seq(0, 2, by = 0.25),",
                "n.sim = 1000, n.thread = %dL, progress = FALSE))[['elapsed']])"), threads)
}
cores <- parallel::detectCores()
contenders <- list(demo_code(2L), demo_code(cores))
names(contenders) <- c("2 threads", sprintf("%d threads", cores))
cat(sprintf("%s: the birthwt demo's analysis (153 cells, n.sim = 1000), seconds\n",
            format(Sys.time(), "%Y-%m-%d %H:%M %Z")))
print_rounds(alternate_rounds(contenders, rounds))
