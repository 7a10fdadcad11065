#ifndef BRANTEL_INTERRUPT_H
#define BRANTEL_INTERRUPT_H

#include <Rcpp.h>

#include <chrono>

#include "amg/checkpoint.h"

namespace brantel {

// Ends the call with R's interrupt when the user has asked for one. R's check
// runs inside R_ToplevelExec so that it cannot jump over C++ destructors.
inline void check_interrupt() {
  const auto check = [](void*) { R_CheckUserInterrupt(); };
  if (R_ToplevelExec(check, nullptr) == FALSE)
    throw Rcpp::internal::InterruptedException();
}

// A checkpoint for the engine's long computations that ends them with R's
// interrupt when the user has asked for one. R is asked at most every 50 ms:
// often enough that Ctrl-C stops a call within about one iteration, seldom
// enough that the asking costs nothing next to short iterations.
inline amg::Checkpoint interrupt_checkpoint() {
  using Clock = std::chrono::steady_clock;
  return [last = Clock::now()]() mutable {
    const Clock::time_point now = Clock::now();
    if (now - last < std::chrono::milliseconds(50)) return;
    last = now;
    check_interrupt();
  };
}

// Runs body; when it fails while the user has asked for an interrupt, the call
// ends with the interrupt instead. The wrapper turns an exception into an R
// condition by running R code inside its catch block: an interrupt that R
// notices there escapes the block as an exception that nothing catches, and
// the process aborts.
template <class Body>
auto interrupt_before_failure(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const Rcpp::internal::InterruptedException&) {
    throw;
  } catch (...) {
    check_interrupt();
    throw;
  }
}

}  // namespace brantel

#endif
