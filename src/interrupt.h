#ifndef BRANTEL_INTERRUPT_H
#define BRANTEL_INTERRUPT_H

#include <Rcpp.h>

namespace brantel {

// Ends the call with R's interrupt when the user has asked for one. R's check
// runs inside R_ToplevelExec so that it cannot jump over C++ destructors.
inline void check_interrupt() {
  const auto check = [](void*) { R_CheckUserInterrupt(); };
  if (R_ToplevelExec(check, nullptr) == FALSE)
    throw Rcpp::internal::InterruptedException();
}

}  // namespace brantel

#endif
