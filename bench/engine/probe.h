#pragma once
// The options and main of the benchmark's memory probes: how many threads, and how many MiB per array.

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

namespace brantel::bench {

struct SizeOptions {
  int threads;
  long mib;
};

// The whole of VALUE as a number from 1 to 1000000, or an exception naming OPTION.
inline long whole_number(const std::string& option, const std::string& value) {
  char* end = nullptr;
  const long v = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || v < 1 || v > 1000000)
    throw std::invalid_argument(option + " needs a whole number from 1 to 1000000, not '" + value + "'");
  return v;
}

// [--threads N] [--mib M]; the threads default to the machine's processors.
inline SizeOptions size_options(int argc, char** argv, long default_mib, const std::string& usage) {
  SizeOptions opt{omp_get_num_procs(), default_mib};
  for (int a = 1; a < argc; a += 2) {
    const std::string arg = argv[a];
    if (a + 1 == argc) throw std::invalid_argument(arg + " needs a value");
    if (arg == "--threads")
      opt.threads = static_cast<int>(whole_number(arg, argv[a + 1]));
    else if (arg == "--mib")
      opt.mib = whole_number(arg, argv[a + 1]);
    else
      throw std::invalid_argument(usage);
  }
  return opt;
}

// A probe's main: run(threads, mib) with the options given, or the error as a JSON line and exit status 1.
template <class Run>
int run_probe(int argc, char** argv, long default_mib, const std::string& usage, Run run) {
  try {
    const SizeOptions opt = size_options(argc, argv, default_mib, usage);
    run(opt.threads, opt.mib);
  } catch (const std::exception& e) {
    std::printf("{\"exception\": \"%s\"}\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace brantel::bench
