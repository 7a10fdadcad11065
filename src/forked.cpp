#include "forked.h"

#if defined(_WIN32)

bool brantel::in_forked_child() { return false; }

#else

#include <unistd.h>

namespace {

// Set once, when the library is loaded. Comparing process ids needs no
// handler registered with the C library, which would outlive an unloaded
// library and be called into freed code at the next fork.
const pid_t loading_process = getpid();

}  // namespace

bool brantel::in_forked_child() { return getpid() != loading_process; }

#endif
