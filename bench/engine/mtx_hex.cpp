// mtx_hex MATRIX.mtx FILE: writes a MatrixMarket file again, every value in C's "%a" notation, as a general
// matrix (symmetric files expanded): R parses decimal values one unit in the last place off now and then, which
// changes the bits of an ill-conditioned solve, but hexadecimal ones exactly.
#include <cstdio>
#include <exception>

#include "matrix_market.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mtx_hex MATRIX.mtx FILE\n");
    return 2;
  }
  try {
    brantel::bench::write_matrix_market(brantel::bench::read_matrix_market(argv[1]), argv[2], true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mtx_hex: %s\n", e.what());
    return 1;
  }
  return 0;
}
