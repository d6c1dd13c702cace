# The chains an analysis has finished, kept so that an interrupted analysis,
# or one that lost a worker, can continue from them. With resume = a file,
# each block of chains is saved there as it finishes, and a later call with
# the same arguments and seed reads them back and samples only the rest; the
# result is the one an uninterrupted run gives. The file names the analysis
# it belongs to by a fingerprint of everything the draws depend on (the data
# and its weights, the cells, the settings, each chain's stream and start, and
# the packages' versions), so that no other analysis can take its chains for
# its own.

checkpoint_format <- "pelorin chains 1"

new_checkpoint <- function(file, call, chains) {
  count <- length(chains)
  results <- vector("list", count)
  done <- logical(count)
  advised <- FALSE
  fingerprint <- analysis_fingerprint(call, chains)
  if (!is.null(file) && file.exists(file)) {
    saved <- read_checkpoint(file)
    if (!identical(saved$fingerprint, fingerprint))
      stop_input(sprintf(paste("'resume' = \"%s\" holds the chains of another analysis (other data, settings,",
                               "seed or package version); name another file, or delete this one to start afresh"),
                         file))
    results <- saved$results
    done <- saved$done
  }
  save <- function(to) {
    partial <- paste0(to, ".partial")
    saveRDS(list(format = checkpoint_format, fingerprint = fingerprint, done = done, results = results), partial)
    if (!file.rename(partial, to)) stop(sprintf("could not write the resume file '%s'", to), call. = FALSE)
  }
  list(saves = !is.null(file),
       todo = function() which(!done),
       finished = function() sum(done),
       done = function() done,
       advised = function() advised,
       results = function() results,
       add = function(members, values) {
         results[members] <<- values
         done[members] <<- TRUE
         if (!is.null(file)) save(file)
       },
       # What a user does after a run that stopped early: where the finished
       # chains are, saved to a temporary file when no resume file was named.
       advice = function() {
         advised <<- TRUE
         if (!any(done)) return("no chain had finished")
         where <- file
         if (is.null(where)) {
           where <- tempfile("pelorin-chains-", fileext = ".rds")
           save(where)
         }
         sprintf(paste("the %d of %d chains that finished are kept in \"%s\": call pelorin() again with",
                       "the same arguments after the same set.seed(), with resume = that file, to sample",
                       "only the rest"), sum(done), count, where)
       })
}

read_checkpoint <- function(file) {
  saved <- tryCatch(readRDS(file), error = function(e) NULL)
  if (!is.list(saved) || !identical(saved$format, checkpoint_format))
    stop_input(sprintf("'resume' = \"%s\" is not a file of pelorin's chains", file))
  saved
}

# The MD5 sum of what the draws depend on, serialized without the header that
# names the writing R version. The serialization goes to a file and the
# header is dropped by copying in pieces: a raw vector of it, and R's copies
# while it drops the header, would hold many times the data at once.
analysis_fingerprint <- function(call, chains) {
  control <- call$control[c("n.burn.init", "n.burn.cell", "n.thin", "outcome", "weights", "caseWeights")]
  # The outcome's prior is in the control only when it is not the default.
  control <- c(control, call$control[intersect(c("outcomeK", "outcomePower", "outcomeTreatmentSplit"), names(call$control))])
  routine <- c("y", "z", "x", "x_test", "confounderProbability", "estimand", "treatmentModel", "coveredWeights",
               "caseWeights", "bootstrap")
  what <- list(arguments = call$arguments[routine], cellZetaY = call$cellZetaY, cellZetaZ = call$cellZetaZ,
               control = control, chains = chains,
               versions = c(as.character(utils::packageVersion("pelorin")),
                            as.character(utils::packageVersion("wendle"))))
  serialized <- tempfile()
  body <- tempfile()
  on.exit(unlink(c(serialized, body)))
  connection <- file(serialized, "wb")
  serialize(what, connection, version = 2L)
  close(connection)
  copy_without_header(serialized, body, 14L)
  unname(tools::md5sum(body))
}

copy_without_header <- function(from, to, header, piece = 2^23) {
  input <- file(from, "rb")
  on.exit(close(input))
  output <- file(to, "wb")
  on.exit(close(output), add = TRUE)
  readBin(input, "raw", header)
  repeat {
    bytes <- readBin(input, "raw", piece)
    if (length(bytes) == 0L) break
    writeBin(bytes, output)
  }
}

check_resume <- function(resume) {
  if (is.null(resume)) return(invisible())
  if (!is.character(resume) || length(resume) != 1L || is.na(resume) || !nzchar(resume))
    stop_input("'resume' must be NULL or the path of a file, such as resume = \"analysis-chains.rds\"")
  if (!dir.exists(dirname(resume)))
    stop_input(sprintf("the folder of 'resume' = \"%s\" does not exist", resume))
}
