# pelorin() settings from a script's command line, each "name=value" in
# place of that argument's default; outcome.k, outcome.power and
# outcome.treatment.split choose outcome.model = bartOutcome(k, power,
# treatment.split).
command_line_settings <- function(arguments) {
  settings <- list()
  for (setting in arguments) {
    parts <- strsplit(setting, "=", fixed = TRUE)[[1L]]
    settings[[parts[1L]]] <- utils::type.convert(parts[2L], as.is = TRUE)
  }
  prior <- intersect(c("outcome.k", "outcome.power", "outcome.treatment.split"), names(settings))
  if (length(prior) > 0L) {
    settings$outcome.model <- do.call(pelorin::bartOutcome, stats::setNames(settings[prior], sub("outcome.", "", prior)))
    settings[prior] <- NULL
  }
  settings
}

# How the settings read in a heading.
describe_settings <- function(settings) {
  if (length(settings) == 0L) return("default settings")
  shown <- vapply(settings, function(value) {
    if (inherits(value, "pelorinOutcomeModel"))
      sprintf("bartOutcome(k = %g, power = %g, treatment.split = %g)", value$k, value$power, value$treatment.split)
    else format(value)
  }, "")
  paste(names(settings), shown, sep = " = ", collapse = ", ")
}
