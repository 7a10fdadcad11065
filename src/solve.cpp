#include <Rcpp.h>

#include <algorithm>

#include "amg/allocator.h"
#include "handle.h"
#include "interrupt.h"
#include "solver.h"

namespace {

// An R copy of x. Its pages are populated first: writing a freshly allocated page costs a fault, and faults
// are dear on virtual machines.
Rcpp::NumericVector to_r(const brantel::amg::Vector& x) {
  Rcpp::NumericVector out(Rcpp::no_init(x.size()));
  brantel::amg::populate_for_writing(out.begin(), x.size() * sizeof(double));
  std::copy(x.begin(), x.end(), out.begin());
  return out;
}

}  // namespace

// Solves A x = b with the solver a setup call returned.
// [[Rcpp::export(rng = false)]]
Rcpp::List amgcl_solve_cpp(SEXP handle, Rcpp::NumericVector b, int threads) {
  return brantel::interrupt_before_failure([&] {
    brantel::Solver& solver = brantel::handle_solver(handle);
    brantel::amg::Vector rhs = brantel::amg::populated_room(static_cast<std::size_t>(b.size()));
    rhs.assign(b.begin(), b.end());

    brantel::check_interrupt();
    const brantel::SolveResult result =
        solver.solve(rhs, threads, brantel::interrupt_checkpoint());
    brantel::check_interrupt();

    return Rcpp::List::create(
        Rcpp::Named("x") = to_r(result.x),
        Rcpp::Named("iterations") = static_cast<int>(result.iterations),
        Rcpp::Named("error") = result.error,
        Rcpp::Named("residual") = result.residual,
        Rcpp::Named("converged") = result.converged,
        Rcpp::Named("threads") = static_cast<int>(result.threads));
  });
}
