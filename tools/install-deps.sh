#!/usr/bin/env bash
# Installs what the package, its tests and its benchmarks need on a fresh Debian
# machine. Idempotent: when everything is present it only checks, in seconds.
set -euo pipefail

debian_packages=(
  r-base-dev r-cran-rcpp r-cran-matrix r-cran-testthat r-cran-callr
  r-cran-roxygen2 r-cran-knitr r-cran-rmarkdown pandoc qpdf
  r-cran-spam r-cran-sparsem   # the sparse matrix classes amg_setup() accepts besides Matrix's
  libgtest-dev cmake g++ make valgrind
  clang-14 libclang-rt-14-dev libomp-14-dev   # the fuzz target (the intake runs on OpenMP threads)
  r-cran-jsonlite r-cran-rlinsolve   # benchmarks: result files, the Krylov solvers R users have
  r-cran-processx libopenblas0-pthread   # benchmarks: child processes; the optimised BLAS of the direct solvers
  devscripts   # checkbashisms, with which R CMD check --as-cran reads the configure script
  petsc-dev openmpi-bin pkg-config r-cran-ps   # the PETSc engine: its program, its live job, its tests
)
# CRAN packages that Debian lacks: none yet.
cran_packages=()

missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # Installing OpenBLAS makes it the machine's BLAS and LAPACK (Debian's alternatives): the benchmarks choose their
  # BLAS process by process, and everything else keeps the one the machine had.
  multiarch=$(gcc -dumpmachine)
  alternatives=("libblas.so.3-$multiarch" "liblapack.so.3-$multiarch")
  chosen=()
  for a in "${alternatives[@]}"; do
    chosen+=("$(update-alternatives --query "$a" 2>/dev/null | sed -n 's/^Value: //p')")
  done
  echo "install-deps: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  for i in "${!alternatives[@]}"; do
    if [ -n "${chosen[$i]}" ]; then $sudo update-alternatives --set "${alternatives[$i]}" "${chosen[$i]}" >/dev/null; fi
  done
fi

for p in "${cran_packages[@]}"; do
  Rscript -e "if (!requireNamespace('$p', quietly = TRUE)) install.packages('$p')"
done
