// stream_triad [--threads N] [--mib M]
//
// The machine's streaming bandwidth, the roof of a memory-bound solve: a[i] = b[i] + s * c[i] over three arrays
// of M MiB each (default 256, far beyond any cache), best of 20 runs, with the same static OpenMP schedule as the
// engine's kernels and pages first touched by the thread that streams them. Counts 24 bytes per element (two
// reads, one write), as STREAM does. Prints one JSON line.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "probe.h"

namespace {

void run(int threads, long mib) {
  omp_set_num_threads(threads);
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(mib) * 1024 * 1024 / sizeof(double);
  // Uninitialised on purpose: the parallel loop below places each page with the thread that uses it.
  std::unique_ptr<double[]> a(new double[n]), b(new double[n]), c(new double[n]);
  double* ap = a.get();
  double* bp = b.get();
  double* cp = c.get();
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    ap[i] = 0.0;
    bp[i] = 1.0;
    cp[i] = 2.0;
  }

  const double s = 3.0;
  double best = INFINITY;
  for (int rep = 0; rep < 20; ++rep) {
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < n; ++i) ap[i] = bp[i] + s * cp[i];
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // A use of the result, so that the loops cannot be dropped.
  if (ap[n / 2] != 7.0) throw std::runtime_error("triad gave a wrong result");

  const double bytes = 3.0 * sizeof(double) * static_cast<double>(n);
  std::printf("{\"threads\": %d, \"array_mib\": %ld, \"triad_s\": %.6g, \"triad_gbs\": %.3f}\n",
              omp_get_max_threads(), mib, best, bytes / best / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
  return brantel::bench::run_probe(argc, argv, 256, "usage: stream_triad [--threads N] [--mib M]", run);
}
