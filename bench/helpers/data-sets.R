# The two analyses the statistical benchmarks share, as pelorin()'s first
# arguments: birthwt as the README analyses it, and 500 simulated
# observations with a nonlinear outcome (made from seed 2024).
benchmark_calls <- function() {
  data(birthwt, package = "MASS", envir = environment())
  birthwt$race <- factor(birthwt$race, labels = c("white", "black", "other"))
  set.seed(2024)
  n <- 500
  x <- matrix(rnorm(n * 5), n, 5, dimnames = list(NULL, paste0("x", 1:5)))
  z <- rbinom(n, 1, pnorm(0.5 * x[, 1] - 0.4 * x[, 2]))
  y <- x[, 1] + sin(x[, 2]) + 0.5 * x[, 3]^2 + 0.5 * z + rnorm(n)
  simulated <- data.frame(y = y, z = z, x)
  list(birthwt = list(bwt ~ age + lwt + race + ptl + ht + ui + ftv, data = birthwt, treatment = "smoke"),
       simulated = list(y ~ x1 + x2 + x3 + x4 + x5, data = simulated, treatment = "z"))
}
