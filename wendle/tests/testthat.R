library(testthat)
library(wendle)

test_check("wendle")
