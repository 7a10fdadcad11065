#ifndef BRANTEL_HANDLE_H
#define BRANTEL_HANDLE_H

#include <Rcpp.h>

#include <memory>

#include "solver.h"

namespace brantel {

// The tag that marks an external pointer as one of this package's handles.
inline SEXP handle_tag() { return Rf_install("Brantel::Solver"); }

// Wraps the solver in an R external pointer that owns it: R's garbage
// collector deletes the solver when the last reference goes.
inline SEXP make_handle(std::unique_ptr<Solver> solver) {
  SEXP handle = R_MakeExternalPtr(solver.get(), handle_tag(), R_NilValue);
  SEXP token = Rcpp::Rcpp_precious_preserve(handle);
  R_RegisterCFinalizerEx(
      handle,
      Rcpp::finalizer_wrapper<Solver, Rcpp::standard_delete_finalizer<Solver>>,
      FALSE);
  solver.release();
  Rcpp::Rcpp_precious_remove(token);
  return handle;
}

// The solver a handle owns. A saved and reloaded handle has lost its address.
inline Solver& handle_solver(SEXP handle) {
  if (TYPEOF(handle) != EXTPTRSXP) Rcpp::stop("Invalid AMGCL solver pointer");
  if (R_ExternalPtrTag(handle) != handle_tag())
    Rcpp::stop("Invalid AMGCL solver pointer");
  void* address = R_ExternalPtrAddr(handle);
  if (address == nullptr)
    Rcpp::stop(
        "AMGCL solver pointer is null; recreate objects after serialization");
  return *static_cast<Solver*>(address);
}

}  // namespace brantel

#endif
