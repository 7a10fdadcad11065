#include "matrix.h"

#include <omp.h>

#include <algorithm>
#include <stdexcept>

#include "amg/allocator.h"
#include "finite.h"

namespace brantel {

namespace {

[[noreturn]] void reject(const char* message) {
  throw std::invalid_argument(message);
}

// Runs body(b) for every block b in [0, blocks), blocks in parallel; the
// split into blocks does not depend on how many threads run them.
template <class Body>
void for_blocks(int blocks, Body body) {
#pragma omp parallel num_threads(blocks)
  for (int b = omp_get_thread_num(); b < blocks; b += omp_get_num_threads())
    body(b);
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

  // Threads take blocks of columns. Each block counts the entries it puts in
  // every row, so that it can place them without waiting for the others; the
  // counts take no more room than the row indices themselves.
  const int blocks = static_cast<int>(std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(omp_get_max_threads(), nnz / n)));
  const auto first_column = [&](int b) { return n * b / blocks; };
  auto counts = amg::zeros<std::int32_t>(static_cast<std::size_t>(blocks) * n);
  const auto block_counts = [&](int b) { return counts.data() + static_cast<std::size_t>(b) * n; };

  // Check everything and count the entries of each row before placing any.
  // A block stops at its first fault; the first block's fault wins, which is
  // the fault a check in column order meets first.
  std::vector<const char*> fault(blocks, nullptr);
  for_blocks(blocks, [&](int b) {
    const std::uint64_t first = first_column(b), last = first_column(b + 1);
    std::int32_t* rows = block_counts(b);
    // A block's first pointer was only checked by the block before it.
    if (p[first] < 0 || p[first] > count) {
      fault[b] = bad_pointers;
      return;
    }
    for (std::uint64_t j = first; j < last; ++j) {
      if (p[j] > p[j + 1] || p[j + 1] > count) {
        fault[b] = bad_pointers;
        return;
      }
      int previous = -1;
      for (int k = p[j]; k < p[j + 1]; ++k) {
        if (i[k] <= previous || static_cast<std::uint64_t>(i[k]) >= n) {
          fault[b] = "Invalid or unsorted dgCMatrix row indices";
          return;
        }
        if (!is_finite(x[k])) {
          fault[b] = "A must contain only finite values";
          return;
        }
        ++rows[i[k]];
        previous = i[k];
      }
    }
  });
  for (const char* message : fault)
    if (message) reject(message);

  // The arrays come on populated (huge) pages: filling freshly mapped 4 KiB
  // pages one fault at a time costs more than everything else here. Every
  // element is written below.
  Matrix A;
  A.n = static_cast<std::int64_t>(n);
  A.ptr.resize(n + 1);
  A.col.resize(nnz);
  A.val.resize(nnz);
  A.ptr[0] = 0;
  // Each row's length is the sum of the blocks' counts; each block's count
  // becomes where its entries start within the row.
  const auto nrows = static_cast<std::ptrdiff_t>(n);  // OpenMP loops take a signed count
#pragma omp parallel for schedule(static) num_threads(blocks)
  for (std::ptrdiff_t r = 0; r < nrows; ++r) {
    std::int32_t offset = 0;
    for (int b = 0; b < blocks; ++b) {
      const std::int32_t entries = block_counts(b)[r];
      block_counts(b)[r] = offset;
      offset += entries;
    }
    A.ptr[r + 1] = offset;
  }
  for (std::uint64_t r = 1; r <= n; ++r) A.ptr[r] += A.ptr[r - 1];

  // Every row takes the entries of the first block of columns, then of the
  // second, and so on; columns are visited in increasing order, so every row
  // receives its entries already sorted by column.
  for_blocks(blocks, [&](int b) {
    std::int32_t* offset = block_counts(b);
    for (std::uint64_t j = first_column(b); j < first_column(b + 1); ++j) {
      for (int k = p[j]; k < p[j + 1]; ++k) {
        const std::int64_t pos = A.ptr[i[k]] + offset[i[k]]++;
        A.col[pos] = static_cast<std::int64_t>(j);
        A.val[pos] = x[k];
      }
    }
  });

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

  // The first fault among rows [first, last), in row order, or nullptr.
  const char* bad_pointers = "Invalid sparse matrix pointers";
  const char* no_diagonal = "AMG requires a nonzero diagonal in every row";
  const auto first_fault = [&](std::int64_t first, std::int64_t last) -> const char* {
    // A block's first pointer was only checked by the block before it.
    if (ptr[first] < 0 || ptr[first] > nnz) return bad_pointers;
    for (std::int64_t r = first; r < last; ++r) {
      if (ptr[r] > ptr[r + 1] || ptr[r + 1] > nnz) return bad_pointers;
      if (ptr[r] == ptr[r + 1]) return no_diagonal;
      bool has_diagonal = false;
      std::int64_t previous = -1;
      for (std::int64_t k = ptr[r]; k < ptr[r + 1]; ++k) {
        if (col[k] <= previous || col[k] >= n)
          return "Invalid or unsorted sparse matrix indices";
        if (!is_finite(val[k])) return "A must contain only finite values";
        if (col[k] == r && val[k] != 0.0) has_diagonal = true;
        previous = col[k];
      }
      if (!has_diagonal) return no_diagonal;
    }
    return nullptr;
  };
  // Blocks of rows are checked side by side; the first block's fault wins,
  // which is the fault a check in row order meets first.
  const int blocks = static_cast<int>(std::min<std::int64_t>(
      std::max(1, omp_get_max_threads()), 1 + n / 32768));
  std::vector<const char*> fault(blocks, nullptr);
  for_blocks(blocks, [&](int b) {
    fault[b] = first_fault(n * b / blocks, n * (b + 1) / blocks);
  });
  for (const char* message : fault)
    if (message) reject(message);
}

}  // namespace brantel
