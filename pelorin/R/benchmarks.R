# The observed covariates as benchmarks: each one's coefficient in a linear
# regression of the outcome (with the treatment) and in a probit of the
# treatment, on the scales of the grid. The covariates are scaled as the
# engine sees them, so a binary covariate compares directly with U and a
# continuous one is measured per two standard deviations.

covariate_benchmarks <- function(design) {
  x <- design$x
  # A binary outcome's strengths are on its probit scale, like its zetaY.
  outcome <- if (identical(design$outcome.kind, "binary")) probit_regression(cbind(1, x, design$z), design$y)
             else least_squares(cbind(1, x, design$z), design$y)
  probit <- probit_coefficients(cbind(1, x), design$z)
  p <- ncol(x)
  to_grid <- design$outcome.sd / design$zetaY.unit
  table <- data.frame(covariate = colnames(x), zetaY = outcome$coefficients[1L + seq_len(p)] * to_grid,
                      zetaZ = probit[1L + seq_len(p)],
                      per = ifelse(design$covariate.binary, "0 to 1", "2 sd"), stringsAsFactors = FALSE)
  rownames(table) <- NULL
  list(table = table,
       treatment.effect = list(estimate = outcome$coefficients[p + 2L], se = outcome$se[p + 2L]))
}

# Coefficients (NA where a column is aliased) and their standard errors.
least_squares <- function(x, y) {
  qr <- qr(x)
  coefficients <- qr.coef(qr, y)
  se <- rep(NA_real_, ncol(x))
  residual_df <- length(y) - qr$rank
  if (residual_df > 0) {
    kept <- qr$pivot[seq_len(qr$rank)]
    unscaled <- chol2inv(qr.R(qr)[seq_len(qr$rank), seq_len(qr$rank), drop = FALSE])
    se[kept] <- sqrt(diag(unscaled) * sum(qr.resid(qr, y)^2) / residual_df)
  }
  list(coefficients = unname(coefficients), se = se)
}

probit_coefficients <- function(x, z) {
  fit <- withCallingHandlers(
    stats::glm.fit(x, z, family = stats::binomial(link = "probit")),
    warning = function(w) {
      warning("the probit of the treatment on the covariates (for the benchmarks): ", conditionMessage(w),
              call. = FALSE)
      invokeRestart("muffleWarning")
    })
  unname(fit$coefficients)
}
