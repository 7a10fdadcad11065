#ifndef BRANTEL_FINITE_H
#define BRANTEL_FINITE_H

#include <cmath>

namespace brantel {

// Finite means a magnitude no larger than the largest double: NaN and both
// infinities fail. Written as a comparison so that it holds under any
// floating-point flags the compiler might be given.
inline bool is_finite(double v) {
  return std::fabs(v) <= 1.7976931348623157e308;
}

}  // namespace brantel

#endif
