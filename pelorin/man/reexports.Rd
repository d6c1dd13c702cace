\name{reexports}
\docType{import}
\alias{reexports}
\alias{toHTML}
\title{Objects exported from other packages}
\description{
These objects are imported from other packages. Follow the links to see their
documentation.
\describe{
  \item{tools}{\code{\link[tools]{toHTML}}}
}
}
\keyword{internal}
