#include "matrix.h"

#include <stdexcept>

#include "amg/allocator.h"
#include "finite.h"

namespace brantel {

namespace {

[[noreturn]] void reject(const char* message) {
  throw std::invalid_argument(message);
}

}  // namespace

Matrix Matrix::from_csc(std::uint64_t n, const int* p, std::uint64_t p_length,
                        const int* i, const double* x, std::uint64_t nnz) {
  constexpr std::uint64_t int_max = 2147483647;
  const char* bad_lengths = "Invalid dgCMatrix dimensions or slot lengths";
  if (n == 0 || n > int_max) reject(bad_lengths);
  if (p == nullptr) reject(bad_lengths);
  if (p_length != n + 1) reject(bad_lengths);
  if (nnz > 0 && (i == nullptr || x == nullptr || nnz > int_max))
    reject(bad_lengths);

  const char* bad_pointers = "Invalid dgCMatrix column pointers";
  const int count = static_cast<int>(nnz);
  if (p[0] != 0) reject(bad_pointers);
  if (p[n] != count) reject(bad_pointers);

  // The arrays start as zeros on populated (huge) pages: filling freshly mapped 4 KiB pages one fault at a
  // time costs more than everything else here.
  Matrix A;
  A.n = static_cast<std::int64_t>(n);
  A.ptr = amg::zeros<std::int64_t>(n + 1);

  // Check everything and count the entries of each row before placing any.
  for (std::uint64_t j = 0; j < n; ++j) {
    if (p[j] > p[j + 1] || p[j + 1] > count) reject(bad_pointers);
    int previous = -1;
    for (int k = p[j]; k < p[j + 1]; ++k) {
      if (i[k] <= previous || static_cast<std::uint64_t>(i[k]) >= n)
        reject("Invalid or unsorted dgCMatrix row indices");
      if (!is_finite(x[k])) reject("A must contain only finite values");
      ++A.ptr[i[k] + 1];
      previous = i[k];
    }
  }
  for (std::uint64_t r = 1; r <= n; ++r) A.ptr[r] += A.ptr[r - 1];

  // Columns are visited in increasing order, so every row receives its
  // entries already sorted by column.
  A.col = amg::zeros<std::int64_t>(nnz);
  A.val = amg::zeros<double>(nnz);
  std::vector<std::int64_t> cursor(A.ptr);
  for (std::uint64_t j = 0; j < n; ++j) {
    for (int k = p[j]; k < p[j + 1]; ++k) {
      const std::int64_t pos = cursor[i[k]]++;
      A.col[pos] = static_cast<std::int64_t>(j);
      A.val[pos] = x[k];
    }
  }

  A.validate();
  return A;
}

void Matrix::validate() const {
  if (n <= 0) reject("A must be a nonempty square matrix");

  const char* bad_storage = "Invalid sparse matrix storage";
  const auto nnz = static_cast<std::int64_t>(val.size());
  if (ptr.size() != static_cast<std::uint64_t>(n) + 1) reject(bad_storage);
  if (ptr[0] != 0) reject(bad_storage);
  if (col.size() != val.size()) reject(bad_storage);
  if (ptr[n] != nnz) reject(bad_storage);

  const char* no_diagonal = "AMG requires a nonzero diagonal in every row";
  for (std::int64_t r = 0; r < n; ++r) {
    if (ptr[r] > ptr[r + 1] || ptr[r + 1] > nnz)
      reject("Invalid sparse matrix pointers");
    if (ptr[r] == ptr[r + 1]) reject(no_diagonal);
    bool has_diagonal = false;
    std::int64_t previous = -1;
    for (std::int64_t k = ptr[r]; k < ptr[r + 1]; ++k) {
      if (col[k] <= previous || col[k] >= n)
        reject("Invalid or unsorted sparse matrix indices");
      if (!is_finite(val[k])) reject("A must contain only finite values");
      if (col[k] == r && val[k] != 0.0) has_diagonal = true;
      previous = col[k];
    }
    if (!has_diagonal) reject(no_diagonal);
  }
}

}  // namespace brantel
