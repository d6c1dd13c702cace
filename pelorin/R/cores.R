# The threads an analysis runs on.

# Threads on this machine: R's "mc.cores" option when it is set, else the
# cores, but no more than the CPUs this process may run on (a batch scheduler
# or taskset may allow fewer than the machine has).
default_thread_count <- function() {
  option <- getOption("mc.cores")
  if (!is.null(option)) return(check_count(option, "the mc.cores option", 1L))
  cores <- tryCatch(guessNumCores()[1L], error = function(e) NA_integer_)
  if (is.na(cores)) cores <- parallel::detectCores()
  if (is.na(cores)) cores <- 1L
  allowed <- allowed_cpu_count()
  as.integer(if (is.na(allowed)) cores else max(1L, min(cores, allowed)))
}

# The number of CPUs in the kernel's affinity list of this process, such as
# "0-3,8,10-11" in /proc/self/status; NA where there is no such list.
allowed_cpu_count <- function(status_file = "/proc/self/status") {
  status <- tryCatch(suppressWarnings(readLines(status_file)), error = function(e) character())
  line <- grep("^Cpus_allowed_list:", status, value = TRUE)
  if (length(line) != 1L) return(NA_integer_)
  count_cpu_list(sub("^Cpus_allowed_list:[[:space:]]*", "", line))
}

count_cpu_list <- function(list) {
  list <- trimws(list)
  if (!grepl("^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$", list)) return(NA_integer_)
  ranges <- lapply(strsplit(strsplit(list, ",", fixed = TRUE)[[1L]], "-", fixed = TRUE), as.integer)
  sum(vapply(ranges, function(range) range[length(range)] - range[1L] + 1L, 0L))
}

guessNumCores <- function() .Call(pelorin_guessNumCores)
