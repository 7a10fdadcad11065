#ifndef BRANTEL_PETSC_PROBLEM_H
#define BRANTEL_PETSC_PROBLEM_H

#include <petscksp.h>

#include "report.h"

/* What the command line asks for before PETSc's own options are applied over it. */
typedef struct {
  const char *solver;      /* "cg" or "bicgstab" */
  PetscReal tol;           /* relative residual ||b - A x|| / ||b|| */
  PetscInt maxiter;
  const char *coordinates; /* file of node coordinates for the rigid-body modes, or NULL */
  PetscInt dim;            /* coordinates per node (2 or 3) */
} Defaults;

/* One right-hand side: files for b, x and optionally x0 and the residual history. */
typedef struct {
  char *rhs, *solution, *guess, *history;
  PetscReal tol;     /* < 0: the tolerance the set-up chose */
  PetscInt maxiter;  /* < 0: the limit the set-up chose */
} Request;

/* The hierarchy a multigrid preconditioner built, finest level first. */
typedef struct {
  PetscInt levels;
  long long rows[64];
  double operator_complexity;
} Hierarchy;

typedef struct {
  MPI_Comm comm;
  Mat A;
  KSP ksp;
  Vec b, x, r;
  PetscReal tol;
  PetscInt maxiter;
  PetscReal *history;
  double load_s, setup_s;
  Hierarchy hierarchy;
} Problem;

PetscErrorCode problem_load(Problem *problem, MPI_Comm comm, const char *matrix, const Defaults *defaults);
PetscErrorCode problem_setup(Problem *problem, const Defaults *defaults);
/* Appends ranks, size, methods, tolerances, times and the hierarchy. */
PetscErrorCode problem_describe(Problem *problem, Json *json);
/* Solves for one right-hand side, writes x (and the history) and appends the solve's figures. */
PetscErrorCode problem_solve(Problem *problem, const Request *request, Json *json);
PetscErrorCode problem_destroy(Problem *problem);

/* Reads the hierarchy from the preconditioner, or from the statistics BoomerAMG printed at set-up. */
PetscErrorCode hierarchy_from_mg(PC pc, Hierarchy *hierarchy);
void hierarchy_from_boomeramg(FILE *statistics, Hierarchy *hierarchy);

PetscErrorCode open_binary(MPI_Comm comm, const char *file, PetscFileMode mode, PetscViewer *viewer);

#endif
