test_that("the core count agrees with the kernel's topology as lscpu reports it", {
  counts <- guessNumCores()
  expect_type(counts, "integer")
  expect_length(counts, 2L)
  skip_if(Sys.which("lscpu") == "", "lscpu is not available")
  lscpu <- system2("lscpu", "-p=CORE,SOCKET,ONLINE", stdout = TRUE)
  rows <- read.csv(text = lscpu[!startsWith(lscpu, "#")], header = FALSE,
                   col.names = c("core", "socket", "online"))
  rows <- rows[is.na(rows$online) | rows$online == "Y", ]
  threads_per_core <- table(paste(rows$socket, rows$core))
  expect_equal(counts[1], length(threads_per_core))
  shared <- sum(threads_per_core[threads_per_core > 1])
  expect_equal(counts[2], if (shared == 0) NA_integer_ else as.integer(shared))
})
