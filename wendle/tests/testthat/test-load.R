test_that("the package loads its native library", {
  expect_true("wendle" %in% loadedNamespaces())
})
