#include <Rcpp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "handle.h"
#include "interrupt.h"
#include "matrix.h"
#include "solver.h"
#include "thread_scope.h"

namespace {

// Rcpp's S4::is reads the "contains" slot of the class definition with
// R_do_slot, which raises an R error - a long jump through the C++ frames
// that skips their destructors and leaves A on Rcpp's precious list for
// good - when A's class has no definition. Such a class extends nothing.
bool is_dgc_matrix(const Rcpp::S4& A) {
  SEXP classes = Rf_getAttrib(A, R_ClassSymbol);
  if (TYPEOF(classes) == STRSXP && Rf_xlength(classes) > 0) {
    const char* name = CHAR(STRING_ELT(classes, 0));
    if (std::strcmp(name, "dgCMatrix") != 0 && R_getClassDef(name) == R_NilValue)
      return false;
  }
  return A.is("dgCMatrix");
}

}  // namespace

// Builds a solver for the dgCMatrix A and returns a handle that owns it.
// [[Rcpp::export(rng = false)]]
SEXP amgcl_setup_cpp(Rcpp::S4 A, std::string solver, double tol, int maxiter,
                     int threads) {
  return brantel::interrupt_before_failure([&] {
    if (!is_dgc_matrix(A)) Rcpp::stop("A must be a Matrix::dgCMatrix");

    // The slots are read in place: A keeps them alive for the whole call.
    SEXP dim = A.slot("Dim");
    SEXP p = A.slot("p");
    SEXP i = A.slot("i");
    SEXP x = A.slot("x");
    if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2 || TYPEOF(p) != INTSXP ||
        TYPEOF(i) != INTSXP || TYPEOF(x) != REALSXP)
      Rcpp::stop("Invalid dgCMatrix slot types");
    const int nrow = INTEGER(dim)[0];
    const int ncol = INTEGER(dim)[1];
    if (nrow <= 0 || nrow != ncol)
      Rcpp::stop("A must be a nonempty square matrix");
    if (Rf_xlength(i) != Rf_xlength(x))
      Rcpp::stop("Invalid dgCMatrix slot lengths");

    // The intake runs on the threads the set-up will use (a bad count is
    // reported by the set-up, after the matrix's own faults).
    brantel::Matrix rows = [&] {
      const brantel::ThreadScope scope(std::max(threads, 1));
      return brantel::Matrix::from_csc(
          static_cast<std::uint64_t>(nrow), INTEGER(p),
          static_cast<std::uint64_t>(Rf_xlength(p)), INTEGER(i), REAL(x),
          static_cast<std::uint64_t>(Rf_xlength(x)));
    }();

    brantel::check_interrupt();

    auto built = std::make_unique<brantel::Solver>(
        std::move(rows), solver, tol, maxiter, threads,
        brantel::interrupt_checkpoint());
    return brantel::make_handle(std::move(built));
  });
}
