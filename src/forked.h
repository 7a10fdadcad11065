#ifndef BRANTEL_FORKED_H
#define BRANTEL_FORKED_H

namespace brantel {

// Whether this process is a fork of the one that loaded the library (as in
// parallel::mclapply). The OpenMP runtime's worker threads do not survive a
// fork, and a team started in the child would wait forever for them.
bool in_forked_child();

}  // namespace brantel

#endif
