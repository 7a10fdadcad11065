// read_latency [--threads N] [--mib M]
//
// How much cache a thread has to itself. Each thread follows one random cycle through its own array of M MiB
// (default 8), one read per 64-byte line, each read's address given by the one before, so no two reads
// overlap and the time per read is the latency of wherever the line is. A read served by the cache takes tens
// of ns, one from memory a hundred or more. Run it at a few sizes with one thread and with two: the size where
// reads slow down is the cache one thread has, and where two threads slow down at a smaller size, they share
// it. Prints one JSON line with each thread's ns per read.
#include <omp.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "probe.h"

namespace {

struct alignas(64) Line {
  std::size_t next;
};

// A single cycle through all n lines in random order (Sattolo's shuffle), so that every read misses the
// prefetchers and the whole array is visited.
std::vector<Line> random_cycle(std::size_t n, unsigned seed) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::mt19937_64 random(seed);
  for (std::size_t i = n - 1; i > 0; --i) std::swap(order[i], order[random() % i]);
  std::vector<Line> lines(n);
  for (std::size_t i = 0; i < n; ++i) lines[order[i]].next = order[(i + 1) % n];
  return lines;
}

void run(int threads, long mib) {
  const std::size_t n = static_cast<std::size_t>(mib) * 1024 * 1024 / sizeof(Line);
  constexpr long reads = 10000000;
  std::vector<double> ns(static_cast<std::size_t>(threads));
  std::vector<std::size_t> ends(static_cast<std::size_t>(threads));
  int team = threads;
  bool out_of_memory = false;
#pragma omp parallel num_threads(threads)
  {
    const int t = omp_get_thread_num();
    std::vector<Line> lines;
    // Made by the thread that reads it, so that its pages are that thread's first touch.
    try {
      lines = random_cycle(n, static_cast<unsigned>(t) + 1);
    } catch (const std::bad_alloc&) {
#pragma omp atomic write
      out_of_memory = true;
    }
#pragma omp barrier
    if (!out_of_memory) {
      std::size_t at = 0;
      for (std::size_t r = 0; r < n; ++r) at = lines[at].next;  // brings the array into whatever cache holds it
#pragma omp barrier
      const auto start = std::chrono::steady_clock::now();
      for (long r = 0; r < reads; ++r) at = lines[at].next;
      ns[t] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reads * 1e9;
      ends[t] = at;
    }
    if (t == 0) team = omp_get_num_threads();
  }
  if (out_of_memory) throw std::runtime_error("no memory for " + std::to_string(mib) + " MiB per thread");
  // A use of the reads, so that the loops cannot be dropped.
  for (int t = 0; t < team; ++t)
    if (ends[t] >= n) throw std::logic_error("a cycle left its array");
  std::printf("{\"threads\": %d, \"array_mib\": %ld, \"ns_per_read\": [", team, mib);
  for (int t = 0; t < team; ++t) std::printf("%s%.1f", t ? ", " : "", ns[t]);
  std::printf("]}\n");
}

}  // namespace

int main(int argc, char** argv) {
  return brantel::bench::run_probe(argc, argv, 8, "usage: read_latency [--threads N] [--mib M]", run);
}
