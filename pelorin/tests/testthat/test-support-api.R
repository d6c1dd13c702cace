# Another package, built here, that reaches the support library only through
# pelorin_ext_api.h and the callables pelorin registers.
test_that("another package uses the support library through its registered callables", {
  source <- file.path(tempfile("extclient"), "extclient")
  dir.create(dirname(source))
  file.copy(test_path("fixtures", "extclient"), dirname(source), recursive = TRUE)
  library <- tempfile("extclient-lib")
  dir.create(library)
  on.exit(unlink(c(dirname(source), library), recursive = TRUE), add = TRUE)

  paths <- paste(c(library, .libPaths()), collapse = .Platform$path.sep)
  log <- suppressWarnings(system2(file.path(R.home("bin"), "R"),
                                  c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(library),
                                    shQuote(source)),
                                  stdout = TRUE, stderr = TRUE, env = paste0("R_LIBS=", paths)))
  status <- attr(log, "status")
  expect(is.null(status) || status == 0, paste(c("installing the client failed:", log),
                                               collapse = "\n"))
  # Named through a variable: the client is built here, not a dependency.
  client <- "extclient"
  namespace <- loadNamespace(client, lib.loc = library)
  on.exit(unloadNamespace(client), add = TRUE, after = FALSE)

  result <- namespace$drawAndSummarise(seed = 17, n = 6)
  set.seed(17)
  expect_identical(result[[1]], runif(6))
  expect_equal(result[[2]], mean(result[[1]]))
  expect_identical(result[[3]], "invalid argument")

  # Null pointers and values that name nothing are refused with a code, here
  # as for any other package: none of these calls may crash the session.
  file <- tempfile("extclient-bio")
  on.exit(unlink(file), add = TRUE)
  codes <- namespace$refusals(file)
  expected <- c(ext_rng_createAndSeed = 14L, ext_rng_seedsAreEqual = 0L, ext_rng_create = 22L,
                ext_rng_simulateContinuousUniform = 14L, ext_art_map = 14L,
                ext_str_matchInArray = 14L, ext_bio_writeNDoubles = 14L,
                ext_getSymmetricPositiveDefiniteTriangularFactorization = 22L,
                ext_findLeastSquaresFit = 0L, ext_computeMean = 22L)
  expect_identical(codes, expected)
  expect_identical(file.size(file), 0)

  # A null format prints nothing; a warning or an error still reaches R.
  expect_silent(namespace$nullFormat("print"))
  expect_warning(namespace$nullFormat("warn"), "no message (null format)", fixed = TRUE)
  expect_error(namespace$nullFormat("error"), "no message (null format)", fixed = TRUE)
})
