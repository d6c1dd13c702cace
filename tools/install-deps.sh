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
compgen -G "/usr/lib/*/libgtest.a" >/dev/null || [ -f /usr/lib/libgtest.a ] || missing+=(libgtest-dev)
# Building the vignette (make check) needs pandoc, and R CMD check --as-cran
# checks its size with qpdf; the tests and the build run without them, so
# without root they are only named. Debian's builds of the R packages knitr,
# rmarkdown, generics and ggplot2 save compiling them; without root they come
# from CRAN below.
vignette_tools=()
command -v pandoc >/dev/null || vignette_tools+=(pandoc)
command -v qpdf >/dev/null || vignette_tools+=(qpdf)
if [ "$(id -u)" -eq 0 ]; then
  missing+=(${vignette_tools[@]+"${vignette_tools[@]}"})
  for package in knitr rmarkdown generics ggplot2; do
    R_LIBS="$lib" Rscript -e "quit(status = !requireNamespace('$package', quietly = TRUE))" 2>/dev/null ||
      missing+=("r-cran-$package")
  done
elif [ ${#vignette_tools[@]} -gt 0 ]; then
  echo "Note: building the vignette (make check) needs these Debian packages: ${vignette_tools[*]}" >&2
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
  need <- c("testthat", "knitr", "rmarkdown", "generics", "ggplot2", "posterior")
  have <- vapply(need, requireNamespace, logical(1), quietly = TRUE)
  if (any(!have))
    install.packages(need[!have], lib = commandArgs(TRUE)[1], repos = "https://cloud.r-project.org")
' "$lib"
