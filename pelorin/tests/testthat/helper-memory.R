# What any R code run from inside a routine (a warning's calling handler, say)
# may do: collect garbage, then allocate enough small vectors to overwrite
# what the collection freed. An object a routine failed to keep protected is
# then gone or garbled, rather than surviving by luck.
collect_and_reuse_memory <- function() {
  gc()
  filler <- lapply(seq_len(1e4), function(i) rep(-1, 6))
  invisible(length(filler))
}
