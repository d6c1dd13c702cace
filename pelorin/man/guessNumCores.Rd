\name{guessNumCores}
\alias{guessNumCores}
\title{Number of Processor Cores}
\description{
Asks the operating system how many processor cores the machine has and, for
cores that run more than one hardware thread, how many logical processors they
provide.
}
\usage{
guessNumCores()
}
\value{
An integer vector of length two: the number of cores, and the number of
logical processors of the cores that run several hardware threads. A count
that could not be determined, or that is zero, is \code{NA}; a machine whose
cores run one thread each reports \code{NA} in the second element.
}
\examples{
guessNumCores()
}
