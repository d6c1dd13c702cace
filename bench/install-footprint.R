# What the first `make demo` or `make test` installs with apt-get on a fresh
# Debian machine: apt-get's own simulation (-s, which changes nothing) of
# tools/install-deps.sh's packages against a dpkg status that holds only a
# minimal system (the essential and required packages of this machine and what
# they depend on), without and with the recommended packages. Sizes are those
# of this machine's package lists.
#   Rscript bench/install-footprint.R
packages <- strsplit(system2("bash", c("tools/install-deps.sh", "--list"), stdout = TRUE), " ")[[1L]]

# dpkg's status file as a list of records, each a named character vector.
read_records <- function(file) {
  blocks <- strsplit(paste(readLines(file), collapse = "\n"), "\n\n+")[[1L]]
  lapply(blocks, function(block) {
    lines <- strsplit(gsub("\n ", " ", block), "\n")[[1L]]
    lines <- lines[grepl("^[A-Za-z-]+: ", lines)]
    stats::setNames(sub("^[A-Za-z-]+: ", "", lines), sub(": .*", "", lines))
  })
}
field <- function(record, name) if (is.na(record[name])) "" else record[[name]]

status <- read_records("/var/lib/dpkg/status")
status <- Filter(function(r) grepl("install ok installed", field(r, "Status")), status)
names(status) <- vapply(status, field, "", "Package")
provided <- unlist(lapply(status, function(r) {
  p <- trimws(sub(" .*", "", strsplit(field(r, "Provides"), ",")[[1L]]))
  stats::setNames(rep(field(r, "Package"), length(p)), p)
}))

# The minimal system: essential and required packages and their dependencies.
base <- names(status)[vapply(status, function(r) field(r, "Essential") == "yes" ||
                               field(r, "Priority") == "required", TRUE)]
kept <- character()
while (length(base) > 0L) {
  name <- base[1L]
  base <- base[-1L]
  if (name %in% kept) next
  kept <- c(kept, name)
  deps <- strsplit(paste(field(status[[name]], "Depends"), field(status[[name]], "Pre-Depends"), sep = ","), ",")[[1L]]
  for (dep in trimws(deps[nzchar(trimws(deps))])) {
    alternatives <- sub(":.*", "", trimws(sub("\\(.*", "", strsplit(dep, "\\|")[[1L]])))
    found <- c(alternatives[alternatives %in% names(status)], provided[alternatives[alternatives %in% names(provided)]])
    if (length(found) > 0L) base <- c(base, found[[1L]])
  }
}
minimal <- tempfile()
writeLines(vapply(status[kept], function(r) paste0(paste0(names(r), ": ", r), collapse = "\n"), ""), minimal, sep = "\n\n")

sizes <- function(recommends) {
  plan <- system2("apt-get", c("-s", "-o", paste0("Dir::State::status=", minimal), "install",
                               if (recommends) "--install-recommends" else "--no-install-recommends", packages),
                  stdout = TRUE, stderr = TRUE)
  installed <- sub("^Inst ([^ ]+) .*", "\\1", grep("^Inst ", plan, value = TRUE))
  shown <- system2("apt-cache", c("show", "--no-all-versions", installed), stdout = TRUE)
  total <- function(key) sum(as.numeric(sub(paste0("^", key, ": "), "", grep(paste0("^", key, ": "), shown, value = TRUE))))
  c(packages = length(installed), download.MB = total("Size") / 1e6, installed.MB = total("Installed-Size") / 1e3)
}
cat(sprintf("Debian packages asked for: %s\n", paste(packages, collapse = " ")))
cat(sprintf("a minimal system of %d packages\n", length(kept)))
for (recommends in c(FALSE, TRUE)) {
  s <- sizes(recommends)
  cat(sprintf("%-26s %4d packages, %4.0f MB to download, %5.0f MB installed\n",
              if (recommends) "with recommended packages" else "without (what the script does)",
              s[["packages"]], s[["download.MB"]], s[["installed.MB"]]))
}

# Then both packages are built and installed: timed here into a fresh
# library, on four cores as `make install JOBS=4` does.
library <- tempfile("lib")
dir.create(library)
elapsed <- system.time(status <- system2("R", c("CMD", "INSTALL", "--no-multiarch", "--preclean", "-l", library,
                                                "wendle", "pelorin"),
                                         stdout = FALSE, stderr = FALSE, env = "MAKEFLAGS=-j4"))[["elapsed"]]
if (status != 0L) stop("R CMD INSTALL failed")
cat(sprintf("building and installing wendle and pelorin on 4 cores: %.0f seconds\n", elapsed))
