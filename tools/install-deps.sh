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
  need <- c("testthat")
  have <- vapply(need, requireNamespace, logical(1), quietly = TRUE)
  if (any(!have))
    install.packages(need[!have], lib = commandArgs(TRUE)[1], repos = "https://cloud.r-project.org")
' "$lib"
