guessNumCores <- function() .Call(pelorin_guessNumCores)
