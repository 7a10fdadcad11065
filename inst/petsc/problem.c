/*
 * Loads a square sparse matrix from a PETSc binary file, builds a Krylov solver with a
 * preconditioner for it, and solves for right-hand sides read from files, with the figures
 * appended to a JSON line. A Problem carries the state between the steps: problem_load zeroes it
 * and fills the matrix and work vectors, problem_setup adds the solver and the fallback
 * tolerances, and problem_solve can then run repeatedly on the same set-up. problem_describe needs
 * the set-up done, and problem_destroy comes last. Loading, set-up and solving are collective, so
 * the ranks of the communicator must call them in the same order.
 */
#include "problem.h"

#include <string.h>
#include <unistd.h>

/* The type comes first because the binary settings after it apply to a viewer that is already
   binary, and the mode precedes the name so that it is in force when the file is opened. The
   caller owns the viewer and destroys it. */
PetscErrorCode open_binary(MPI_Comm comm, const char *file, PetscFileMode mode, PetscViewer *viewer) {
  PetscFunctionBeginUser;
  PetscCall(PetscViewerCreate(comm, viewer));
  PetscCall(PetscViewerSetType(*viewer, PETSCVIEWERBINARY));
  /* No FILE.info beside the data, and none read: the files hold numbers only. */
  PetscCall(PetscViewerBinarySetSkipInfo(*viewer, PETSC_TRUE));
  PetscCall(PetscViewerBinarySetSkipOptions(*viewer, PETSC_TRUE));
  PetscCall(PetscViewerFileSetMode(*viewer, mode));
  PetscCall(PetscViewerFileSetName(*viewer, file));
  PetscFunctionReturn(0);
}

/* The vector must already have its sizes: the file's entries are spread over the ranks in that
   layout, and a file of another length is an error. */
static PetscErrorCode load_vector(MPI_Comm comm, const char *file, Vec v) {
  PetscViewer viewer;
  PetscFunctionBeginUser;
  PetscCall(open_binary(comm, file, FILE_MODE_READ, &viewer));
  PetscCall(VecLoad(v, viewer));
  PetscCall(PetscViewerDestroy(&viewer));
  PetscFunctionReturn(0);
}

/* The communicator must be the one the vector lives on: save_history passes PETSC_COMM_SELF for a
   vector held by rank 0 alone. */
static PetscErrorCode save_vector(MPI_Comm comm, const char *file, Vec v) {
  PetscViewer viewer;
  PetscFunctionBeginUser;
  PetscCall(open_binary(comm, file, FILE_MODE_WRITE, &viewer));
  PetscCall(VecView(v, viewer));
  PetscCall(PetscViewerDestroy(&viewer));
  PetscFunctionReturn(0);
}

/* The rigid-body modes of the node coordinates become A's near-null space, which smoothed aggregation
   interpolates exactly instead of the constant alone. */
static PetscErrorCode set_rigid_body_modes(Problem *problem, const Defaults *defaults) {
  Vec coordinates;
  MatNullSpace modes;
  PetscInt local;
  PetscFunctionBeginUser;
  /* The coordinates take the row distribution of A, one coordinate per unknown, so each rank holds
     the coordinates of its own rows. In 3D, 1000 nodes give 3000 coordinates for 3000 rows, and
     the modes are three translations and three rotations. */
  PetscCall(MatGetLocalSize(problem->A, &local, NULL));
  PetscCall(VecCreate(problem->comm, &coordinates));
  PetscCall(VecSetBlockSize(coordinates, defaults->dim));
  PetscCall(VecSetSizes(coordinates, local, PETSC_DECIDE));
  PetscCall(VecSetType(coordinates, VECSTANDARD));
  PetscCall(load_vector(problem->comm, defaults->coordinates, coordinates));
  PetscCall(MatNullSpaceCreateRigidBody(coordinates, &modes));
  PetscCall(MatSetNearNullSpace(problem->A, modes));
  /* The matrix holds its own reference to the modes, so this only gives up the local one. */
  PetscCall(MatNullSpaceDestroy(&modes));
  PetscCall(VecDestroy(&coordinates));
  PetscFunctionReturn(0);
}

PetscErrorCode problem_load(Problem *problem, MPI_Comm comm, const char *matrix, const Defaults *defaults) {
  PetscViewer viewer;
  PetscInt rows, cols;
  double started;
  PetscFunctionBeginUser;
  /* Zeroed handles let problem_destroy run on a problem whose set-up never happened, let the first
     solve free a NULL history, and leave the hierarchy at 0 levels until a set-up fills it. */
  PetscCall(PetscMemzero(problem, sizeof *problem));
  problem->comm = comm;
  /* The barriers make the ranks start and stop the clock together, so the time covers the slowest
     rank. */
  PetscCallMPI(MPI_Barrier(comm));
  started = MPI_Wtime();
  PetscCall(MatCreate(comm, &problem->A));
  PetscCall(MatSetType(problem->A, MATAIJ));
  /* The block size has to be known before MatLoad divides the rows, so that the unknowns of a node
     stay on one rank and the coordinate vector can be split the same way. */
  if (defaults->coordinates) PetscCall(MatSetBlockSize(problem->A, defaults->dim));
  PetscCall(MatSetFromOptions(problem->A));
  PetscCall(open_binary(comm, matrix, FILE_MODE_READ, &viewer));
  PetscCall(MatLoad(problem->A, viewer));
  PetscCall(PetscViewerDestroy(&viewer));
  PetscCall(MatGetSize(problem->A, &rows, &cols));
  PetscCheck(rows == cols, comm, PETSC_ERR_ARG_SIZ,
             "the matrix in %s is %" PetscInt_FMT " x %" PetscInt_FMT ", not square", matrix, rows, cols);
  if (defaults->coordinates) PetscCall(set_rigid_body_modes(problem, defaults));
  /* x matches the columns of A and b its rows; r is the scratch vector in which problem_solve
     computes the true residual. */
  PetscCall(MatCreateVecs(problem->A, &problem->x, &problem->b));
  PetscCall(VecDuplicate(problem->b, &problem->r));
  PetscCallMPI(MPI_Barrier(comm));
  problem->load_s = MPI_Wtime() - started;
  PetscFunctionReturn(0);
}

/* Walks a list that must end in NULL and compares the names by content, not by pointer. */
static PetscBool type_in(const char *type, const char *const *types) {
  for (; *types; ++types) {
    if (strcmp(type, *types) == 0) return PETSC_TRUE;
  }
  return PETSC_FALSE;
}

/* The norm the tolerance applies to is the true residual's wherever the method can report it: CG with the
   preconditioner on the left, the others with it on the right. Options that name a side or a norm win. */
static PetscErrorCode choose_norm(KSP ksp) {
  KSPType type;
  static const char *const left_types[] = {KSPCG, KSPPIPECG, KSPCR, NULL};
  static const char *const right_types[] = {KSPBCGS, KSPGMRES, KSPFGMRES, KSPLGMRES, KSPTFQMR, NULL};
  PetscBool side_given, norm_given, left, right;
  PetscFunctionBeginUser;
  PetscCall(PetscOptionsHasName(NULL, NULL, "-ksp_pc_side", &side_given));
  PetscCall(PetscOptionsHasName(NULL, NULL, "-ksp_norm_type", &norm_given));
  /* Either option alone is enough to leave both settings untouched, since a side and a norm have
     to be compatible with each other. */
  if (side_given || norm_given) PetscFunctionReturn(0);
  PetscCall(KSPGetType(ksp, &type));
  left = type_in(type, left_types);
  right = type_in(type, right_types);
  /* GMRES with left preconditioning, for instance, measures the preconditioned residual, while on
     the right its norm is that of b - A x. A type in neither list, other than KSPPREONLY, keeps
     PETSc's choice. */
  if (left || right) {
    PetscCall(KSPSetPCSide(ksp, left ? PC_LEFT : PC_RIGHT));
    PetscCall(KSPSetNormType(ksp, KSP_NORM_UNPRECONDITIONED));
  } else if (strcmp(type, KSPPREONLY) == 0) {
    /* This type applies the preconditioner once and does not iterate, so there is no norm to test. */
    PetscCall(KSPSetNormType(ksp, KSP_NORM_NONE));
  }
  PetscFunctionReturn(0);
}

/* BoomerAMG reports its levels only by printing them: at set-up they go to a scratch file instead of the
   output that carries the JSON lines, and are read back from there. */
static PetscErrorCode set_up_with_statistics(Problem *problem, PetscBool capture) {
  PC pc;
  PetscBool hypre;
  PetscMPIInt rank;
  FILE *statistics = NULL;
  int saved = -1;
  PetscErrorCode code;
  PetscFunctionBeginUser;
  PetscCall(KSPGetPC(problem->ksp, &pc));
  PetscCall(PetscObjectTypeCompare((PetscObject)pc, PCHYPRE, &hypre));
  PetscCallMPI(MPI_Comm_rank(problem->comm, &rank));
  if (hypre) {
    const char *kind;
    PetscCall(PCHYPREGetType(pc, &kind));
    /* From here on the flag means BoomerAMG, not just any hypre method. The other hypre methods go
       to hierarchy_from_mg, which leaves the hierarchy empty for them. */
    hypre = kind && strcmp(kind, "boomeramg") == 0;
  }
  /* Only rank 0 redirects its output. If no scratch file can be had, the set-up still runs and the
     hierarchy stays empty. */
  if (hypre && capture && rank == 0) {
    statistics = tmpfile();
    if (statistics) {
      /* Text already waiting in the stdio buffer belongs to the real output; without this flush it
         would end up in the scratch file. */
      fflush(stdout);
      saved = dup(STDOUT_FILENO);
      dup2(fileno(statistics), STDOUT_FILENO);
    }
  }
  /* The code is kept instead of being passed to PetscCall at once, because an early return would
     leave standard output pointing at the scratch file. */
  code = KSPSetUp(problem->ksp);
  if (saved >= 0) {
    /* The statistics still in the buffer must reach the scratch file before the descriptor is
       switched back. */
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  if (statistics) {
    /* This fills the hierarchy on rank 0 only; on the other ranks it stays at 0 levels. */
    if (!code) hierarchy_from_boomeramg(statistics, &problem->hierarchy);
    fclose(statistics);
  }
  PetscCall(code);
  if (!hypre) PetscCall(hierarchy_from_mg(pc, &problem->hierarchy));
  PetscFunctionReturn(0);
}

/* Factorizations record a zero pivot instead of raising it, on the ranks where it happened. */
static PetscErrorCode check_preconditioner(MPI_Comm comm, PC pc) {
  PCFailedReason reason;
  int mine, highest, lowest;
  PetscFunctionBeginUser;
  /* Each rank knows only its own failure, so the reductions below give all of them one common
     reason and they raise the error together. */
  PetscCall(PCGetFailedReasonRank(pc, &reason));
  mine = (int)reason;
  PetscCallMPI(MPI_Allreduce(&mine, &highest, 1, MPI_INT, MPI_MAX, comm));
  PetscCallMPI(MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, comm));
  /* Reasons can be negative as well as positive, so the maximum alone is not enough. Ranks with 0,
     0 and 2 give 2; ranks with 0 and -1 have a maximum of 0, and the minimum supplies -1. */
  reason = (PCFailedReason)(highest != 0 ? highest : lowest);
  PetscCheck(reason == PC_NOERROR, comm, PETSC_ERR_NOT_CONVERGED, "the preconditioner could not be built: %s",
             PCFailedReasons[reason]);
  PetscFunctionReturn(0);
}

/* BoomerAMG as measured best on the model problems (bench/README.md): HMIS coarsening with one level of aggressive
   coarsening, extended+i interpolation of at most 4 entries a row, strong threshold 0.5. PETSc sets BoomerAMG up
   through its options only, so the defaults enter the options database unless the command line names them, and
   leave it after the set-up so that a preconditioner that ignores them does not report them as unused. */
static const char *const boomeramg_defaults[][2] = {
  {"-pc_hypre_boomeramg_coarsen_type", "HMIS"},
  {"-pc_hypre_boomeramg_agg_nl", "1"},
  {"-pc_hypre_boomeramg_interp_type", "ext+i"},
  {"-pc_hypre_boomeramg_P_max", "4"},
  {"-pc_hypre_boomeramg_strong_threshold", "0.5"},
  {"-pc_hypre_boomeramg_print_statistics", "1"}, /* read back as the hierarchy */
};
#define BOOMERAMG_DEFAULTS ((int)(sizeof boomeramg_defaults / sizeof boomeramg_defaults[0]))

/* Settings go in from weakest to strongest: the caller's defaults, then the options database. The
   choices that depend on the resulting solver type follow, and then the set-up itself, which is
   timed together with them. */
PetscErrorCode problem_setup(Problem *problem, const Defaults *defaults) {
  PC pc;
  PetscBool given[BOOMERAMG_DEFAULTS];
  double started;
  PetscFunctionBeginUser;
  PetscCallMPI(MPI_Barrier(problem->comm));
  started = MPI_Wtime();
  PetscCall(KSPCreate(problem->comm, &problem->ksp));
  PetscCall(KSPSetOperators(problem->ksp, problem->A, problem->A));
  /* Any solver name other than "bicgstab" selects CG. */
  PetscCall(KSPSetType(problem->ksp, strcmp(defaults->solver, "bicgstab") == 0 ? KSPBCGS : KSPCG));
  PetscCall(KSPSetTolerances(problem->ksp, defaults->tol, PETSC_DEFAULT, PETSC_DEFAULT, defaults->maxiter));
  PetscCall(KSPGetPC(problem->ksp, &pc));
  if (defaults->coordinates) {
    /* Smoothed aggregation is the preconditioner that uses the rigid-body modes. */
    PetscCall(PCSetType(pc, PCGAMG));
  } else {
    PetscCall(PCSetType(pc, PCHYPRE));
    PetscCall(PCHYPRESetType(pc, "boomeramg"));
  }
  /* This runs for GAMG too, because an option may still switch the preconditioner to BoomerAMG.
     given[] remembers which names were present already, so that the second loop removes only the
     entries added here. */
  for (int i = 0; i < BOOMERAMG_DEFAULTS; ++i) {
    PetscCall(PetscOptionsHasName(NULL, NULL, boomeramg_defaults[i][0], &given[i]));
    if (!given[i]) PetscCall(PetscOptionsSetValue(NULL, boomeramg_defaults[i][0], boomeramg_defaults[i][1]));
  }
  PetscCall(KSPSetFromOptions(problem->ksp));
  for (int i = 0; i < BOOMERAMG_DEFAULTS; ++i) {
    if (!given[i]) PetscCall(PetscOptionsClearValue(NULL, boomeramg_defaults[i][0]));
  }
  /* This has to wait for KSPSetFromOptions, which may have changed the solver type. */
  PetscCall(choose_norm(problem->ksp));
  /* Reads back the values in force after the options; problem_solve falls back on them when a
     request names none. */
  PetscCall(KSPGetTolerances(problem->ksp, &problem->tol, NULL, NULL, &problem->maxiter));
  /* A preconditioner that cannot be built (a zero pivot, say) is an error of the set-up, with PETSc's message;
     in the solves, a failure is a converged reason like any other. */
  PetscCall(PCSetErrorIfFailure(pc, PETSC_TRUE));
  /* The print_statistics entry must stay last in boomeramg_defaults, since the last element of
     given[] decides the capture. If the option was given by the user, the statistics go to
     standard output and are not read back. */
  PetscCall(set_up_with_statistics(problem, !given[BOOMERAMG_DEFAULTS - 1]));
  PetscCall(PCSetErrorIfFailure(pc, PETSC_FALSE));
  PetscCall(check_preconditioner(problem->comm, pc));
  PetscCallMPI(MPI_Barrier(problem->comm));
  problem->setup_s = MPI_Wtime() - started;
  PetscFunctionReturn(0);
}

PetscErrorCode problem_describe(Problem *problem, Json *json) {
  PetscMPIInt ranks;
  PetscInt n;
  MatInfo info;
  KSPType ksp_type;
  PCType pc_type;
  PC pc;
  PetscFunctionBeginUser;
  PetscCallMPI(MPI_Comm_size(problem->comm, &ranks));
  PetscCall(MatGetSize(problem->A, &n, NULL));
  PetscCall(MatGetInfo(problem->A, MAT_GLOBAL_SUM, &info));
  PetscCall(KSPGetType(problem->ksp, &ksp_type));
  PetscCall(KSPGetPC(problem->ksp, &pc));
  PetscCall(PCGetType(pc, &pc_type));
  json_int(json, "ranks", ranks);
  json_int(json, "n", n);
  json_int(json, "nnz", (long long)info.nz_used);
  json_string(json, "ksp_type", ksp_type);
  json_string(json, "pc_type", pc_type);
  json_real(json, "tol", problem->tol);
  json_int(json, "maxiter", problem->maxiter);
  json_real(json, "load_s", problem->load_s);
  json_real(json, "setup_s", problem->setup_s);
  /* With no levels known the object is left out. BoomerAMG's levels are known on rank 0 alone, so
     the fields can differ between ranks. */
  if (problem->hierarchy.levels > 0) {
    json_begin(json, "hierarchy");
    json_int(json, "levels", problem->hierarchy.levels);
    json_ints(json, "rows", problem->hierarchy.rows, (int)problem->hierarchy.levels);
    json_real(json, "operator_complexity", problem->hierarchy.operator_complexity);
    json_end(json);
  }
  PetscFunctionReturn(0);
}

/* The relative residual history, on rank 0, as a vector file. */
static PetscErrorCode save_history(Problem *problem, const char *file, PetscReal bnorm) {
  const PetscReal *norms;
  PetscInt count;
  PetscMPIInt rank;
  Vec history;
  PetscScalar *values;
  PetscFunctionBeginUser;
  PetscCallMPI(MPI_Comm_rank(problem->comm, &rank));
  PetscCall(KSPGetResidualHistory(problem->ksp, &norms, &count));
  /* The remaining ranks leave here, which is possible because everything below uses
     PETSC_COMM_SELF. */
  if (rank != 0) PetscFunctionReturn(0);
  PetscCall(VecCreateSeq(PETSC_COMM_SELF, count, &history));
  PetscCall(VecGetArray(history, &values));
  /* With ||b|| = 200, norms of 200, 20 and 0.2 become 1, 0.1 and 0.001. For a zero right-hand side
     the absolute norms are kept, which avoids a division by zero. */
  for (PetscInt i = 0; i < count; ++i) values[i] = bnorm > 0 ? norms[i] / bnorm : norms[i];
  PetscCall(VecRestoreArray(history, &values));
  PetscCall(save_vector(PETSC_COMM_SELF, file, history));
  PetscCall(VecDestroy(&history));
  PetscFunctionReturn(0);
}

/* Options nobody asked for are usually misspelt: they are reported, with their dash, after every solve. */
static PetscErrorCode unused_options(Json *json) {
  PetscInt count;
  char **names, **values, **dashed;
  PetscFunctionBeginUser;
  PetscCall(PetscOptionsLeftGet(NULL, &count, &names, &values));
  PetscCall(PetscMalloc1(count, &dashed));
  for (PetscInt i = 0; i < count; ++i) {
    /* The two extra bytes hold the dash and the terminator: "ksp_rtoll" has 9 characters and needs
       11 bytes. */
    PetscCall(PetscMalloc1(strlen(names[i]) + 2, &dashed[i]));
    dashed[i][0] = '-';
    strcpy(dashed[i] + 1, names[i]);
  }
  json_strings(json, "unused_options", dashed, (int)count);
  for (PetscInt i = 0; i < count; ++i) PetscCall(PetscFree(dashed[i]));
  PetscCall(PetscFree(dashed));
  /* Hands back the arrays that PetscOptionsLeftGet allocated; the dashed copies are separate and
     are freed above. */
  PetscCall(PetscOptionsLeftRestore(NULL, &count, &names, &values));
  PetscFunctionReturn(0);
}

PetscErrorCode problem_solve(Problem *problem, const Request *request, Json *json) {
  /* A negative value means the request names none. Zero counts as a value, so a maxiter of 0 is
     passed on as it is. */
  PetscReal tol = request->tol >= 0 ? request->tol : problem->tol;
  PetscInt maxiter = request->maxiter >= 0 ? request->maxiter : problem->maxiter;
  PetscReal bnorm, rnorm, estimate;
  PetscInt iterations;
  KSPConvergedReason reason;
  double started, solve_s;
  PetscFunctionBeginUser;
  PetscCall(load_vector(problem->comm, request->rhs, problem->b));
  if (request->guess) {
    PetscCall(load_vector(problem->comm, request->guess, problem->x));
  } else {
    PetscCall(VecSet(problem->x, 0.0));
  }
  /* Set on every call, because the solver is reused and would otherwise keep the choice of the
     previous request. */
  PetscCall(KSPSetInitialGuessNonzero(problem->ksp, request->guess ? PETSC_TRUE : PETSC_FALSE));
  PetscCall(KSPSetTolerances(problem->ksp, tol, PETSC_DEFAULT, PETSC_DEFAULT, maxiter));
  PetscCall(PetscFree(problem->history));
  /* One entry for the initial residual and one per iteration: a limit of 100 needs 101. The array
     is made anew because the limit may differ between requests. */
  PetscCall(PetscMalloc1(maxiter + 1, &problem->history));
  /* The solver writes into this array, so it must outlive the solve. PETSC_TRUE restarts the
     history at each solve instead of appending to it. */
  PetscCall(KSPSetResidualHistory(problem->ksp, problem->history, maxiter + 1, PETSC_TRUE));
  PetscCallMPI(MPI_Barrier(problem->comm));
  started = MPI_Wtime();
  PetscCall(KSPSolve(problem->ksp, problem->b, problem->x));
  PetscCallMPI(MPI_Barrier(problem->comm));
  solve_s = MPI_Wtime() - started;
  PetscCall(KSPGetIterationNumber(problem->ksp, &iterations));
  PetscCall(KSPGetConvergedReason(problem->ksp, &reason));
  PetscCall(KSPGetResidualNorm(problem->ksp, &estimate));
  PetscCall(VecNorm(problem->b, NORM_2, &bnorm));
  /* r becomes A x, and VecAYPX then turns it into b - A x. This is computed from the final x,
     independently of the norm the solver tracked, and outside the timed part. */
  PetscCall(MatMult(problem->A, problem->x, problem->r));
  PetscCall(VecAYPX(problem->r, -1.0, problem->b));
  PetscCall(VecNorm(problem->r, NORM_2, &rnorm));
  PetscCall(save_vector(problem->comm, request->solution, problem->x));
  if (request->history) PetscCall(save_history(problem, request->history, bnorm));
  json_int(json, "iterations", iterations);
  /* A solve that stops without converging is reported here by the name of its reason, and its x is
     still written. */
  json_string(json, "reason", KSPConvergedReasons[reason]);
  json_real(json, "residual", bnorm > 0 ? rnorm / bnorm : 0.0);
  /* "error" is the solver's own last norm, while "residual" above is the recomputed one. With
     ||b|| = 50, a norm of 5e-5 is reported as 1e-6. */
  json_real(json, "error", bnorm > 0 ? estimate / bnorm : estimate);
  json_real(json, "solve_s", solve_s);
  /* Asked after the solve, when the options read during set-up and solve have been marked as used. */
  PetscCall(unused_options(json));
  PetscFunctionReturn(0);
}

PetscErrorCode problem_destroy(Problem *problem) {
  PetscFunctionBeginUser;
  PetscCall(KSPDestroy(&problem->ksp));
  PetscCall(VecDestroy(&problem->b));
  PetscCall(VecDestroy(&problem->x));
  PetscCall(VecDestroy(&problem->r));
  PetscCall(MatDestroy(&problem->A));
  /* Freed after the solver that was given this array for its history. */
  PetscCall(PetscFree(problem->history));
  PetscFunctionReturn(0);
}
