// amg_bench MATRIX.mtx [--solver cg|bicgstab] [--threads N] [--tol T] [--maxiter M] [--rhs ones|Aones]
//           [--setups N]
//
// MATRIX may also be KIND:M, a model problem of stencils.h built in memory (poisson3d:100), which spares the
// large sizes a file of gigabytes and the reader's memory.
//
// Sets up the AMG preconditioner for a MatrixMarket matrix, solves from a zero initial guess the way the package
// does (right-hand side normalised by its largest magnitude, solution scaled back) and prints one JSON line with
// the hierarchy, the timings (also in units of one finest-level spmv), the result's bits and the peak memory.
//
// With --setups N, the set-up is made N times in this process, each freed before the next, so that the later
// ones find at hand the memory the earlier freed: setup_s is then the median of all but the first (all N in
// setup_runs_s; setup_system_s is the last one's), which tells the engine's own time from the time the system
// takes to supply new memory.
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "amg/amg.h"
#include "amg/bicgstab.h"
#include "amg/cg.h"
#include "amg/kernels.h"
#include "matrix_market.h"
#include "stencils.h"

namespace {

using brantel::amg::Amg;
using brantel::amg::Vector;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string matrix;
  std::string solver = "cg";
  int threads = omp_get_num_procs();
  double tol = 1e-8;
  std::size_t maxiter = 1000;
  std::string rhs = "Aones";
  long setups = 1;
};

// The whole of VALUE as a number, or an exception naming OPTION.
double number(const std::string& option, const std::string& value) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || errno == ERANGE)
    throw std::invalid_argument(option + " needs a number, not '" + value + "'");
  return v;
}

long whole_number(const std::string& option, const std::string& value, long lowest) {
  const double v = number(option, value);
  if (v != std::floor(v) || v < lowest || v > 1e9)
    throw std::invalid_argument(option + " needs a whole number of at least " + std::to_string(lowest));
  return static_cast<long>(v);
}

Options parse_options(int argc, char** argv) {
  Options opt;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg.rfind("--", 0) != 0) {
      if (!opt.matrix.empty()) throw std::invalid_argument("more than one matrix file given");
      opt.matrix = arg;
      continue;
    }
    if (a + 1 == argc) throw std::invalid_argument(arg + " needs a value");
    const std::string value = argv[++a];
    if (arg == "--solver") {
      opt.solver = value;
    } else if (arg == "--threads") {
      opt.threads = static_cast<int>(whole_number(arg, value, 1));
    } else if (arg == "--tol") {
      opt.tol = number(arg, value);
    } else if (arg == "--maxiter") {
      opt.maxiter = static_cast<std::size_t>(whole_number(arg, value, 0));
    } else if (arg == "--rhs") {
      opt.rhs = value;
    } else if (arg == "--setups") {
      opt.setups = whole_number(arg, value, 1);
    } else {
      throw std::invalid_argument("unknown option " + arg);
    }
  }
  if (opt.matrix.empty())
    throw std::invalid_argument(
        "usage: amg_bench MATRIX.mtx [--solver cg|bicgstab] [--threads N] [--tol T] [--maxiter M] "
        "[--rhs ones|Aones] [--setups N]");
  if (opt.solver != "cg" && opt.solver != "bicgstab") throw std::invalid_argument("--solver must be cg or bicgstab");
  if (opt.rhs != "ones" && opt.rhs != "Aones") throw std::invalid_argument("--rhs must be ones or Aones");
  return opt;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Method>
typename Method::Params krylov_params(const Options& opt) {
  typename Method::Params prm;
  prm.maxiter = opt.maxiter;
  prm.tol = opt.tol;
  return prm;
}

// Best of several runs of y = A x with the engine's kernel on the input matrix (64-bit columns, as the
// reference configuration stores it): the time unit that makes runs on different machines comparable.
double time_spmv(const Amg::Matrix& A) {
  Vector x(A.ncols, 1.0), y(A.nrows);
  double best = INFINITY, total = 0.0;
  for (int rep = 0; rep < 10000 && (rep < 10 || total < 0.2); ++rep) {
    const auto start = Clock::now();
    brantel::amg::spmv(1.0, A, x, 0.0, y);
    const double t = seconds_since(start);
    best = std::min(best, t);
    total += t;
  }
  return best;
}

// A file, or KIND:M for a generated model problem when no such file exists.
Amg::Matrix load_matrix(const std::string& spec) {
  const auto colon = spec.find(':');
  if (colon == std::string::npos || std::ifstream(spec).good())
    return brantel::bench::read_matrix_market(spec);
  const std::string size = spec.substr(colon + 1);
  return brantel::bench::stencil(spec.substr(0, colon), whole_number("the grid size of " + spec, size, 1));
}

rusage own_usage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

double peak_rss_mib() {
  return static_cast<double>(own_usage().ru_maxrss) / 1024.0;  // Linux reports KiB
}

// The process's system time so far, all threads. What the set-up spends there is mostly the kernel supplying
// memory new to the process, which on a virtual machine costs far more when the host has taken the pages back
// (see bench/README.md): it tells such a run from one whose memory was at hand.
double system_seconds() {
  const timeval t = own_usage().ru_stime;
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string format(const char* fmt, double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string hex(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return json_string(buf);
}

// The preconditioner and the Krylov method, with the memory their set-up recycles, which outlives them.
struct SetUp {
  brantel::amg::Recycler memory;
  std::optional<Amg> amg;
  std::optional<brantel::amg::Cg> cg;
  std::optional<brantel::amg::BiCgStab> bicgstab;

  SetUp(Amg::Matrix A, const Options& opt) {
    const std::int64_t n = A.nrows;
    amg.emplace(std::move(A), Amg::Params(), brantel::amg::Checkpoint(), &memory);
    if (opt.solver == "cg")
      cg.emplace(n, krylov_params<brantel::amg::Cg>(opt), &memory);
    else
      bicgstab.emplace(n, krylov_params<brantel::amg::BiCgStab>(opt), &memory);
    memory.close();
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

template <class F>
std::string json_array(const std::vector<Amg::LevelInfo>& levels, F field) {
  std::string out = "[";
  for (std::size_t l = 0; l < levels.size(); ++l) out += (l ? ", " : "") + std::to_string(field(levels[l]));
  return out + "]";
}

void run(const Options& opt) {
  omp_set_num_threads(opt.threads);

  Amg::Matrix A = load_matrix(opt.matrix);
  if (A.nrows != A.ncols) throw std::runtime_error("the matrix is not square");
  const std::int64_t n = A.nrows, nnz = A.nnz();

  Vector b(n, 1.0);
  if (opt.rhs == "Aones") brantel::amg::spmv(1.0, A, Vector(n, 1.0), 0.0, b);
  double d = 0.0;
  for (const double v : b) d = std::max(d, std::fabs(v));
  Vector bs(n);
  for (std::int64_t i = 0; i < n; ++i) bs[i] = b[i] / d;

  const double spmv_s = time_spmv(A);

  // The Krylov method and its work vectors belong to the set-up, as in the package's solver, whose vectors
  // can take memory the hierarchy's set-up freed. The set-up's memory outlives the hierarchy and the vectors.
  std::optional<SetUp> setup;
  std::vector<double> setup_runs_s;
  double setup_system_s = 0.0;
  for (long run = 1; run <= opt.setups; ++run) {
    setup.reset();
    Amg::Matrix input = run < opt.setups ? A : std::move(A);
    const double system_before = system_seconds();
    const auto start = Clock::now();
    setup.emplace(std::move(input), opt);
    setup_runs_s.push_back(seconds_since(start));
    setup_system_s = system_seconds() - system_before;
  }
  const double setup_s =
      opt.setups == 1 ? setup_runs_s[0] : median({setup_runs_s.begin() + 1, setup_runs_s.end()});
  const std::optional<Amg>& amg = setup->amg;
  const std::optional<brantel::amg::Cg>& cg = setup->cg;
  const std::optional<brantel::amg::BiCgStab>& bicgstab = setup->bicgstab;

  Vector x(n, 0.0);
  std::pair<std::size_t, double> result{0, 0.0};
  auto start = Clock::now();
  if (d != 0.0) {
    result = cg ? (*cg)(amg->system_matrix(), *amg, bs, x) : (*bicgstab)(amg->system_matrix(), *amg, bs, x);
  }
  const double solve_s = seconds_since(start);
  for (double& v : x) v *= d;

  double xsum = 0.0;
  for (const double v : x) xsum += v;
  Vector r(b);
  brantel::amg::spmv(-1.0, amg->system_matrix(), x, 1.0, r);
  const double nb = brantel::amg::norm(b);
  const double relres = nb == 0.0 ? 0.0 : brantel::amg::norm(r) / nb;

  const auto levels = amg->level_info();
  std::string line = "{";
  line += "\"matrix\": " + json_string(opt.matrix);
  line += ", \"solver\": " + json_string(opt.solver);
  line += ", \"rhs\": " + json_string(opt.rhs);
  line += ", \"threads\": " + std::to_string(omp_get_max_threads());
  line += ", \"n\": " + std::to_string(n);
  line += ", \"nnz\": " + std::to_string(nnz);
  line += ", \"levels\": " + std::to_string(levels.size());
  line += ", \"level_rows\": " + json_array(levels, [](const Amg::LevelInfo& l) { return l.rows; });
  line += ", \"level_nnz\": " + json_array(levels, [](const Amg::LevelInfo& l) { return l.nnz; });
  line += ", \"operator_complexity\": " + format("%.6f", amg->operator_complexity());
  line += ", \"grid_complexity\": " + format("%.6f", amg->grid_complexity());
  line += ", \"setup_s\": " + format("%.6g", setup_s);
  line += ", \"setup_system_s\": " + format("%.6g", setup_system_s);
  if (opt.setups > 1) {
    line += ", \"setups\": " + std::to_string(opt.setups) + ", \"setup_runs_s\": [";
    for (std::size_t i = 0; i < setup_runs_s.size(); ++i) line += (i ? ", " : "") + format("%.6g", setup_runs_s[i]);
    line += "]";
  }
  line += ", \"solve_s\": " + format("%.6g", solve_s);
  line += ", \"spmv_s\": " + format("%.6g", spmv_s);
  line += ", \"setup_spmv\": " + format("%.1f", setup_s / spmv_s);
  line += ", \"solve_spmv\": " + format("%.1f", solve_s / spmv_s);
  line += ", \"iterations\": " + std::to_string(result.first);
  line += ", \"error\": " + format("%.17g", result.second);
  line += ", \"error_hex\": " + hex(result.second);
  line += ", \"xsum_hex\": " + hex(xsum);
  line += ", \"relres\": " + format("%.6e", relres);
  line += ", \"peak_rss_mib\": " + format("%.1f", peak_rss_mib());
  line += ", \"hierarchy_bytes\": " + std::to_string(amg->bytes());
  line += ", \"matrix_bytes\": " + std::to_string(amg->system_matrix().bytes());
  line += ", \"krylov_bytes\": " + std::to_string(cg ? cg->bytes() : bicgstab->bytes());
  line += "}";
  std::puts(line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(parse_options(argc, argv));
  } catch (const std::exception& e) {
    std::printf("{\"exception\": %s}\n", json_string(e.what()).c_str());
    return 1;
  }
  return 0;
}
