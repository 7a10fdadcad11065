// MatrixMarket coordinate files: reading into compressed rows and writing with round-trip precision.
#pragma once

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "amg/crs.h"

namespace brantel::bench {

namespace detail {

inline std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in) throw std::runtime_error("cannot read " + path);
  return text;
}

// Parses the numbers of a file held in memory, one after another; the buffer ends with a '\0'.
class Scanner {
 public:
  Scanner(const char* pos, const std::string& path) : pos_(pos), path_(path) {}

  std::int64_t integer() {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(pos_, &end, 10);
    if (end == pos_ || errno != 0) fail();
    pos_ = end;
    return v;
  }

  // strtod rounds correctly, so a value printed with 17 significant digits comes back bit for bit.
  double real() {
    char* end = nullptr;
    const double v = std::strtod(pos_, &end);
    if (end == pos_) fail();
    pos_ = end;
    return v;
  }

 private:
  [[noreturn]] void fail() const { throw std::runtime_error("malformed MatrixMarket data in " + path_); }
  const char* pos_;
  const std::string& path_;
};

struct Entry {
  std::int64_t row, col;
  double val;
};

struct Triplets {
  std::int64_t nrows = 0, ncols = 0;
  std::vector<Entry> entries;  // in file order; a symmetric file's mirror entry follows its original
};

inline Triplets read_triplets(const std::string& path) {
  const std::string text = read_file(path);
  std::size_t line_end = text.find('\n');
  std::istringstream banner(text.substr(0, line_end));
  std::string tag, object, format, field, symmetry;
  banner >> tag >> object >> format >> field >> symmetry;
  object = lower(object);
  format = lower(format);
  field = lower(field);
  symmetry = lower(symmetry);
  if (tag != "%%MatrixMarket" || object != "matrix" || format != "coordinate")
    throw std::runtime_error(path + " is not a MatrixMarket coordinate matrix");
  if (field != "real" && field != "integer") throw std::runtime_error(path + ": unsupported field " + field);
  if (symmetry != "general" && symmetry != "symmetric")
    throw std::runtime_error(path + ": unsupported symmetry " + symmetry);
  const bool symmetric = symmetry == "symmetric";

  // Skip the comment lines that follow the banner.
  std::size_t pos = line_end == std::string::npos ? text.size() : line_end + 1;
  while (pos < text.size() && (text[pos] == '%' || text[pos] == '\n' || text[pos] == '\r')) {
    line_end = text.find('\n', pos);
    pos = line_end == std::string::npos ? text.size() : line_end + 1;
  }

  Scanner scan(text.c_str() + pos, path);
  Triplets t;
  t.nrows = scan.integer();
  t.ncols = scan.integer();
  const std::int64_t count = scan.integer();
  if (t.nrows < 0 || t.ncols < 0 || count < 0) throw std::runtime_error(path + ": negative size");
  t.entries.reserve(static_cast<std::size_t>(symmetric ? 2 * count : count));
  for (std::int64_t e = 0; e < count; ++e) {
    const std::int64_t i = scan.integer() - 1, j = scan.integer() - 1;
    const double v = scan.real();
    if (i < 0 || i >= t.nrows || j < 0 || j >= t.ncols) throw std::runtime_error(path + ": index out of range");
    t.entries.push_back({i, j, v});
    if (symmetric && i != j) t.entries.push_back({j, i, v});
  }
  return t;
}

// Sorts one row by column; equal columns keep their order.
inline void sort_row(std::int64_t* col, double* val, std::int64_t len) {
  std::vector<std::pair<std::int64_t, double>> row(static_cast<std::size_t>(len));
  for (std::int64_t k = 0; k < len; ++k) row[k] = {col[k], val[k]};
  std::stable_sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::int64_t k = 0; k < len; ++k) std::tie(col[k], val[k]) = row[k];
}

}  // namespace detail

// Reads a "coordinate" file with real or integer values, general or symmetric (a symmetric file is expanded to
// both triangles, its diagonal kept once). Duplicates are summed in file order; every row is sorted by column.
inline amg::Crs<double, std::int64_t> read_matrix_market(const std::string& path) {
  amg::Crs<double, std::int64_t> A;
  {
    detail::Triplets t = detail::read_triplets(path);
    A.nrows = t.nrows;
    A.ncols = t.ncols;
    A.ptr.assign(static_cast<std::size_t>(t.nrows) + 1, 0);
    for (const auto& e : t.entries) ++A.ptr[e.row + 1];
    for (std::int64_t i = 0; i < t.nrows; ++i) A.ptr[i + 1] += A.ptr[i];
    A.col.resize(t.entries.size());
    A.val.resize(t.entries.size());
    std::vector<std::int64_t> next(A.ptr.begin(), A.ptr.end() - 1);
    for (const auto& e : t.entries) {
      const std::int64_t k = next[e.row]++;
      A.col[k] = e.col;
      A.val[k] = e.val;
    }
  }

  // Sort each row and sum equal columns, compacting the arrays in place.
  std::int64_t out = 0, beg = 0;
  for (std::int64_t i = 0; i < A.nrows; ++i) {
    const std::int64_t end = A.ptr[i + 1];
    if (!std::is_sorted(A.col.begin() + beg, A.col.begin() + end))
      detail::sort_row(A.col.data() + beg, A.val.data() + beg, end - beg);
    const std::int64_t row_start = out;
    for (std::int64_t k = beg; k < end; ++k) {
      if (out > row_start && A.col[k] == A.col[out - 1]) {
        A.val[out - 1] += A.val[k];
      } else {
        A.col[out] = A.col[k];
        A.val[out] = A.val[k];
        ++out;
      }
    }
    A.ptr[i + 1] = out;
    beg = end;
  }
  A.col.resize(static_cast<std::size_t>(out));
  A.val.resize(static_cast<std::size_t>(out));
  return A;
}

// Writes A as "coordinate real general" with 1-based indices, rows in order and values printed with "%.17g", or
// with C's "%a" when `hex`: R parses hexadecimal values exactly, but not always decimal ones.
inline void write_matrix_market(const amg::Crs<double, std::int64_t>& A, const std::string& path, bool hex = false) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!out) throw std::runtime_error("cannot write " + path);
  std::fprintf(out.get(), "%%%%MatrixMarket matrix coordinate real general\n");
  std::fprintf(out.get(), "%lld %lld %lld\n", static_cast<long long>(A.nrows), static_cast<long long>(A.ncols),
               static_cast<long long>(A.ptr[A.nrows]));
  std::string buffer;
  char line[96];
  for (std::int64_t i = 0; i < A.nrows; ++i) {
    for (std::int64_t k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
      const int len = std::snprintf(line, sizeof line, hex ? "%lld %lld %a\n" : "%lld %lld %.17g\n",
                                    static_cast<long long>(i + 1), static_cast<long long>(A.col[k] + 1), A.val[k]);
      buffer.append(line, static_cast<std::size_t>(len));
    }
    if (buffer.size() > (1u << 20)) {
      std::fwrite(buffer.data(), 1, buffer.size(), out.get());
      buffer.clear();
    }
  }
  std::fwrite(buffer.data(), 1, buffer.size(), out.get());
  if (std::ferror(out.get())) throw std::runtime_error("cannot write " + path);
}

}  // namespace brantel::bench
