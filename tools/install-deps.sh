#!/usr/bin/env bash
# Installs what the build and the tests need and a fresh machine may lack:
# Debian packages with apt-get (only as root), R packages into the project library.
set -euo pipefail
lib=$1
mkdir -p "$lib"

missing=()
command -v g++ >/dev/null || missing+=(g++)
command -v gfortran >/dev/null || missing+=(gfortran)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f "$(R RHOME)/lib/libR.so" ] || missing+=(r-base-dev)
ls /usr/lib/*/libgtest.a /usr/lib/libgtest.a >/dev/null 2>&1 || missing+=(libgtest-dev)
# The vignette is built with knitr and rmarkdown, which need pandoc; the tests
# of the optional methods use generics and ggplot2. Debian's builds of these R
# packages save compiling them; without root they come from CRAN below.
command -v pandoc >/dev/null || missing+=(pandoc)
# R CMD check --as-cran checks the built vignette's size with qpdf.
command -v qpdf >/dev/null || missing+=(qpdf)
if [ "$(id -u)" -eq 0 ]; then
  for package in knitr rmarkdown generics ggplot2; do
    R_LIBS="$lib" Rscript -e "quit(status = !requireNamespace('$package', quietly = TRUE))" 2>/dev/null ||
      missing+=("r-cran-$package")
  done
fi

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "Please install these Debian packages first: ${missing[*]}" >&2
    exit 1
  fi
fi

# R packages the tests use, from CRAN into the project library when R lacks them.
R_LIBS="$lib" Rscript -e '
  need <- c("testthat", "knitr", "rmarkdown", "generics", "ggplot2")
  have <- vapply(need, requireNamespace, logical(1), quietly = TRUE)
  if (any(!have))
    install.packages(need[!have], lib = commandArgs(TRUE)[1], repos = "https://cloud.r-project.org")
' "$lib"
