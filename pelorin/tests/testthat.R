library(testthat)
library(pelorin)

test_check("pelorin")
