# The rows an analysis uses, chosen as lm()'s subset argument chooses them: a
# logical vector over the rows of data (NA counts as FALSE) or row numbers,
# evaluated among the columns of data.
subset_rows <- function(data, rows) {
  if (is.null(rows)) return(data)
  if (is.logical(rows)) {
    if (length(rows) != nrow(data))
      stop_input(sprintf("a logical 'subset' must have one value per row of 'data' (%d), not %d", nrow(data),
                         length(rows)))
    rows <- rows & !is.na(rows)
  } else if (is.numeric(rows)) {
    if (anyNA(rows) || any(rows != round(rows)) || any(abs(rows) > nrow(data)) || (any(rows < 0) && any(rows > 0)))
      stop_input(sprintf("a numeric 'subset' must hold row numbers of 'data', from 1 to %d, all positive or all negative",
                         nrow(data)))
  } else {
    stop_input("'subset' must be a logical condition on the columns of 'data', such as age > 20, or row numbers")
  }
  kept <- data[rows, , drop = FALSE]
  if (nrow(kept) == 0L) stop_input("'subset' leaves no observations")
  kept
}
