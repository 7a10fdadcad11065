#include <Rcpp.h>

#include <vector>

#include "handle.h"
#include "interrupt.h"
#include "solver.h"

// Solves A x = b with the solver a setup call returned.
// [[Rcpp::export(rng = false)]]
Rcpp::List amgcl_solve_cpp(SEXP handle, Rcpp::NumericVector b, int threads) {
  return brantel::interrupt_before_failure([&] {
    brantel::Solver& solver = brantel::handle_solver(handle);
    const std::vector<double> rhs(b.begin(), b.end());

    brantel::check_interrupt();
    const brantel::SolveResult result = solver.solve(rhs, threads);
    brantel::check_interrupt();

    return Rcpp::List::create(
        Rcpp::Named("x") = Rcpp::NumericVector(result.x.begin(), result.x.end()),
        Rcpp::Named("iterations") = static_cast<int>(result.iterations),
        Rcpp::Named("error") = result.error,
        Rcpp::Named("residual") = result.residual,
        Rcpp::Named("converged") = result.converged,
        Rcpp::Named("threads") = static_cast<int>(result.threads));
  });
}
