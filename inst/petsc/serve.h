#ifndef BRANTEL_PETSC_SERVE_H
#define BRANTEL_PETSC_SERVE_H

#include "problem.h"

/* Answers commands read from rank 0's standard input, one per line, until "quit" or the end of the input:
     solve b=FILE x=FILE [x0=FILE] [history=FILE] [tol=T] [maxiter=M]
   Files are plain names inside `dir`. Each solve is answered by one JSON line. */
PetscErrorCode serve(Problem *problem, const char *dir);

#endif
