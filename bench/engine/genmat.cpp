// genmat KIND M FILE: writes one of the model problems of stencils.h as a MatrixMarket file.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "matrix_market.h"
#include "stencils.h"

// Builds the whole matrix in memory, then writes it and reports its size on stdout; a wrong
// argument count exits with 2, an exception with 1.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: genmat KIND M FILE\n"
                 "  KIND: poisson2d, poisson3d, aniso2d, jump3d or convdiff2d; M: grid points per side\n");
    return 2;
  }
  try {
    const std::string kind = argv[1];
    const long long m = std::stoll(argv[2]);
    // Throws for an unknown kind or m below 1 before FILE is opened, so an existing file stays
    // intact.
    const auto A = brantel::bench::stencil(kind, m);
    brantel::bench::write_matrix_market(A, argv[3]);
    // poisson2d with m=3 gives n=9 and nnz=33, 5*9 less 12 neighbours outside the grid.
    std::printf("%s m=%lld n=%lld nnz=%lld -> %s\n", kind.c_str(), m, static_cast<long long>(A.nrows),
                static_cast<long long>(A.nnz()), argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "genmat: %s\n", e.what());
    return 1;
  }
  return 0;
}
