#!/usr/bin/env bash
# Installs what the build and the tests need and a fresh machine may lack:
# Debian packages with apt-get (only as root, and never their merely
# recommended companions), R packages into the project library.
# With --list it only prints every Debian package it would install on a
# machine that has none of them (bench/install-footprint.sh measures those).
set -euo pipefail

# The Debian packages the build and the native tests need (checked one by one
# below), and the ones the vignette needs.
build_packages=(g++ gfortran libgtest-dev r-base-dev)
vignette_packages=(pandoc qpdf)
# The R packages the build, the tests and the vignette use. As root they are
# Debian's builds (r-cran-NAME), which saves compiling them; otherwise they
# come from CRAN into the project library. Add a name here to add a package.
r_packages=(testthat MASS knitr rmarkdown generics ggplot2 posterior future parallelly progressr batchtools future.batchtools)
debian_r_packages() { for package in "$@"; do echo "r-cran-$(echo "$package" | tr '[:upper:]' '[:lower:]')"; done; }

if [ "${1:-}" = --list ]; then
  echo "${build_packages[@]}" "${vignette_packages[@]}" $(debian_r_packages "${r_packages[@]}")
  exit 0
fi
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
# without root they are only named.
vignette_tools=()
for tool in "${vignette_packages[@]}"; do command -v "$tool" >/dev/null || vignette_tools+=("$tool"); done

has_r_package() {
  R_LIBS="$lib" Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" 2>/dev/null
}

if [ "$(id -u)" -eq 0 ]; then
  missing+=(${vignette_tools[@]+"${vignette_tools[@]}"})
  for package in "${r_packages[@]}"; do
    has_r_package "$package" || missing+=($(debian_r_packages "$package"))
  done
elif [ ${#vignette_tools[@]} -gt 0 ]; then
  echo "Note: building the vignette (make check) needs these Debian packages: ${vignette_tools[*]}" >&2
fi

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Please install these Debian packages first: ${missing[*]}" >&2
    exit 1
  fi
fi

# Whatever R still lacks, from CRAN into the project library.
R_LIBS="$lib" Rscript -e '
  args <- commandArgs(TRUE)
  need <- args[-1]
  have <- vapply(need, requireNamespace, logical(1), quietly = TRUE)
  if (any(!have))
    install.packages(need[!have], lib = args[1], repos = "https://cloud.r-project.org")
' "$lib" "${r_packages[@]}"
