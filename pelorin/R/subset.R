# The rows an analysis uses, chosen as lm()'s subset argument chooses them: a
# logical vector over the rows of data (NA counts as FALSE) or row numbers,
# evaluated among the columns of data. Rows of weight zero leave with them, so
# that an analysis with them is the analysis without those rows.
analysed_rows <- function(data, rows, weights = NULL) {
  # analysis_frame() refuses data without rows.
  if (nrow(data) == 0L) return(list(data = data, weights = NULL, zero.weights = 0L))
  weights <- check_weights(weights, nrow(data))
  kept <- subset_index(data, rows)
  if (length(kept) == 0L && !is.null(rows)) stop_input("'subset' leaves no observations")
  if (is.null(weights)) return(list(data = rows_of(data, kept), weights = NULL, zero.weights = 0L))
  weights <- weights[kept]
  if (all(weights == 0)) stop_input("'weights' are zero for every observation that 'subset' keeps")
  kept <- kept[weights > 0]
  list(data = rows_of(data, kept), weights = weights[weights > 0], zero.weights = sum(weights == 0))
}

# data's rows `kept`: data itself when they are all of them in order, which
# spares a large frame a copy of every column.
rows_of <- function(data, kept) {
  if (identical(kept, seq_len(nrow(data)))) data else data[kept, , drop = FALSE]
}

# The row numbers that a subset keeps, in their order.
subset_index <- function(data, rows) {
  if (is.null(rows)) return(seq_len(nrow(data)))
  if (is.logical(rows)) {
    if (length(rows) != nrow(data))
      stop_input(sprintf("a logical 'subset' must have one value per row of 'data' (%d), not %d", nrow(data),
                         length(rows)))
    return(which(rows))
  }
  if (is.numeric(rows)) {
    if (anyNA(rows) || any(rows != round(rows)) || any(abs(rows) > nrow(data)) || (any(rows < 0) && any(rows > 0)))
      stop_input(sprintf("a numeric 'subset' must hold row numbers of 'data', from 1 to %d, all positive or all negative",
                         nrow(data)))
    return(seq_len(nrow(data))[rows])
  }
  stop_input("'subset' must be a logical condition on the columns of 'data', such as age > 20, or row numbers")
}
