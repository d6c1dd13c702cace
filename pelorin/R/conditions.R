# The package's errors and warnings carry classes, so that code can catch one
# kind and let the others through, as in
#   tryCatch(pelorin(...), pelorin_input_error = function(e) ...)
#   withCallingHandlers(fit <- pelorin(...), pelorin_unmixed_warning = function(w) ...)
# Every error is a "pelorin_error" and every warning a "pelorin_warning";
# further classes (and fields) say what went wrong.

pelorin_condition <- function(message, classes, type, fields = list()) {
  structure(c(list(message = message, call = NULL), fields),
            class = c(classes, paste0("pelorin_", type), type, "condition"))
}

# An error in what the caller passed: the arguments or the data.
stop_input <- function(...) stop(pelorin_condition(paste0(...), "pelorin_input_error", "error"))

stop_pelorin <- function(..., class = character()) stop(pelorin_condition(paste0(...), class, "error"))

warn_pelorin <- function(..., class = character(), fields = list()) {
  warning(pelorin_condition(paste0(...), class, "warning", fields))
}
