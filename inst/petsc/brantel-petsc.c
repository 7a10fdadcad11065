/* brantel-petsc: solves A x = b with PETSc under mpiexec.

     mpiexec -n K brantel-petsc -A A.bin -b b.bin -x x.bin [options] [PETSc options]
     mpiexec -n K brantel-petsc -A A.bin --serve DIR [options] [PETSc options]

   Options: --solver cg|bicgstab, --tol T, --maxiter M, --coordinates FILE --dim 2|3.
   A, b, x and the coordinates are PETSc binary files. The first form solves once; the second sets up once, prints
   a "ready" line and then answers the commands described at serve() below. Every result is one JSON line on standard output; an
   error is one line {"event":"error","message":...} and a nonzero exit. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>
#include <petscksp.h>

/* ---- JSON lines and errors ---- */

/* One line of JSON, built by appending fields; the caller writes it out. */
typedef struct {
  char *text;
  size_t length, capacity;
  int fields; /* fields in the innermost open object or array, for the commas */
} Json;

void json_open(Json *json);
void json_close(Json *json);
void json_string(Json *json, const char *key, const char *value);
void json_int(Json *json, const char *key, long long value);
void json_real(Json *json, const char *key, double value);
void json_ints(Json *json, const char *key, const long long *values, int count);
void json_reals(Json *json, const char *key, const double *values, int count);
void json_strings(Json *json, const char *key, char **values, int count);
/* An object inside the line: fields appended after json_begin go into it until json_end. */
void json_begin(Json *json, const char *key);
void json_end(Json *json);
/* Writes the line with its closing brace and a newline on rank 0's stdout, and frees it. */
PetscErrorCode json_emit(Json *json, MPI_Comm comm);

/* The first error PETSc raised, with PETSc's own message. */
typedef struct {
  char message[4096];
  int raised;
} ErrorRecord;

PetscErrorCode record_error(MPI_Comm comm, int line, const char *function, const char *file, PetscErrorCode code,
                            PetscErrorType type, const char *message, void *context);
/* Prints {"event":"error",...} on this rank's stdout and ends every rank of the job. */
void fail(const ErrorRecord *error, PetscErrorCode code);

/* The peak resident memory of every rank, in MiB, gathered on rank 0. */
PetscErrorCode json_peak_memory(Json *json, MPI_Comm comm);

/* ---- the problem: matrix, Krylov method, preconditioner ---- */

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

/* Answers commands read from rank 0's standard input, one per line, until "quit" or the end of the input:
     solve b=FILE x=FILE [x0=FILE] [history=FILE] [tol=T] [maxiter=M]
   Files are plain names inside `dir`. Each solve is answered by one JSON line. */
PetscErrorCode serve(Problem *problem, const char *dir);

static void append(Json *json, const char *text) {
  size_t extra = strlen(text);
  if (json->length + extra + 1 > json->capacity) {
    size_t capacity = 2 * (json->length + extra + 1);
    char *grown = realloc(json->text, capacity);
    if (!grown) abort();
    json->text = grown;
    json->capacity = capacity;
  }
  memcpy(json->text + json->length, text, extra + 1);
  json->length += extra;
}

/* JSON strings: quotes, backslashes and control characters escaped. */
static void append_quoted(Json *json, const char *value) {
  char piece[8];
  append(json, "\"");
  for (const char *c = value; *c; ++c) {
    if (*c == '"' || *c == '\\') {
      snprintf(piece, sizeof piece, "\\%c", *c);
    } else if ((unsigned char)*c < 0x20) {
      snprintf(piece, sizeof piece, "\\u%04x", (unsigned)(unsigned char)*c);
    } else {
      snprintf(piece, sizeof piece, "%c", *c);
    }
    append(json, piece);
  }
  append(json, "\"");
}

static void key(Json *json, const char *name) {
  if (json->fields++ > 0) append(json, ",");
  append_quoted(json, name);
  append(json, ":");
}

/* Numbers that JSON cannot hold (NaN, infinities) are written as null. */
static void append_real(Json *json, double value) {
  char number[32];
  if (value != value || value > 1.7976931348623157e308 || value < -1.7976931348623157e308) {
    append(json, "null");
    return;
  }
  snprintf(number, sizeof number, "%.15g", value);
  append(json, number);
}

void json_open(Json *json) {
  json->text = NULL;
  json->length = json->capacity = 0;
  json->fields = 0;
  append(json, "{");
}

void json_close(Json *json) {
  free(json->text);
  json->text = NULL;
}

void json_string(Json *json, const char *name, const char *value) {
  key(json, name);
  append_quoted(json, value);
}

void json_int(Json *json, const char *name, long long value) {
  char number[32];
  key(json, name);
  snprintf(number, sizeof number, "%lld", value);
  append(json, number);
}

void json_real(Json *json, const char *name, double value) {
  key(json, name);
  append_real(json, value);
}

void json_ints(Json *json, const char *name, const long long *values, int count) {
  char number[32];
  key(json, name);
  append(json, "[");
  for (int i = 0; i < count; ++i) {
    snprintf(number, sizeof number, "%s%lld", i ? "," : "", values[i]);
    append(json, number);
  }
  append(json, "]");
}

void json_reals(Json *json, const char *name, const double *values, int count) {
  key(json, name);
  append(json, "[");
  for (int i = 0; i < count; ++i) {
    if (i) append(json, ",");
    append_real(json, values[i]);
  }
  append(json, "]");
}

void json_strings(Json *json, const char *name, char **values, int count) {
  key(json, name);
  append(json, "[");
  for (int i = 0; i < count; ++i) {
    if (i) append(json, ",");
    append_quoted(json, values[i]);
  }
  append(json, "]");
}

void json_begin(Json *json, const char *name) {
  key(json, name);
  append(json, "{");
  json->fields = 0;
}

void json_end(Json *json) {
  append(json, "}");
  json->fields = 1;
}

PetscErrorCode json_emit(Json *json, MPI_Comm comm) {
  PetscMPIInt rank;
  PetscFunctionBeginUser;
  PetscCallMPI(MPI_Comm_rank(comm, &rank));
  append(json, "}");
  if (rank == 0) {
    fputs(json->text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
  }
  json_close(json);
  PetscFunctionReturn(0);
}

PetscErrorCode record_error(MPI_Comm comm, int line, const char *function, const char *file, PetscErrorCode code,
                            PetscErrorType type, const char *message, void *context) {
  ErrorRecord *error = context;
  const char *generic = NULL;
  /* The trace goes to standard error as usual; the first message is kept for the JSON line. */
  PetscTraceBackErrorHandler(comm, line, function, file, code, type, message, NULL);
  if (type != PETSC_ERROR_INITIAL || error->raised) return code;
  error->raised = 1;
  PetscErrorMessage(code, &generic, NULL);
  if (generic && message && *message) {
    snprintf(error->message, sizeof error->message, "%s: %s", generic, message);
  } else {
    const char *only = message && *message ? message : generic ? generic : "PETSc error";
    snprintf(error->message, sizeof error->message, "%s", only);
  }
  /* PETSc's messages may end in a newline; the JSON line should not carry it. */
  size_t end = strlen(error->message);
  while (end > 0 && (error->message[end - 1] == '\n' || error->message[end - 1] == ' ')) error->message[--end] = '\0';
  return code;
}

void fail(const ErrorRecord *error, PetscErrorCode code) {
  Json json;
  char fallback[64];
  json_open(&json);
  json_string(&json, "event", "error");
  if (error->raised) {
    json_string(&json, "message", error->message);
  } else {
    snprintf(fallback, sizeof fallback, "PETSc error code %d", (int)code);
    json_string(&json, "message", fallback);
  }
  append(&json, "}\n");
  fputs(json.text, stdout);
  fflush(stdout);
  json_close(&json);
  MPI_Abort(MPI_COMM_WORLD, 1);
}

PetscErrorCode json_peak_memory(Json *json, MPI_Comm comm) {
  struct rusage usage;
  double mine, *all = NULL;
  PetscMPIInt rank, size;
  PetscFunctionBeginUser;
  PetscCallMPI(MPI_Comm_rank(comm, &rank));
  PetscCallMPI(MPI_Comm_size(comm, &size));
  getrusage(RUSAGE_SELF, &usage);
  mine = usage.ru_maxrss / 1024.0; /* Linux reports KiB */
  if (rank == 0) PetscCall(PetscMalloc1(size, &all));
  PetscCallMPI(MPI_Gather(&mine, 1, MPI_DOUBLE, all, 1, MPI_DOUBLE, 0, comm));
  if (rank == 0) json_reals(json, "peak_rss_mib", all, size);
  PetscCall(PetscFree(all));
  PetscFunctionReturn(0);
}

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

static PetscErrorCode load_vector(MPI_Comm comm, const char *file, Vec v) {
  PetscViewer viewer;
  PetscFunctionBeginUser;
  PetscCall(open_binary(comm, file, FILE_MODE_READ, &viewer));
  PetscCall(VecLoad(v, viewer));
  PetscCall(PetscViewerDestroy(&viewer));
  PetscFunctionReturn(0);
}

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
  PetscCall(MatGetLocalSize(problem->A, &local, NULL));
  PetscCall(VecCreate(problem->comm, &coordinates));
  PetscCall(VecSetBlockSize(coordinates, defaults->dim));
  PetscCall(VecSetSizes(coordinates, local, PETSC_DECIDE));
  PetscCall(VecSetType(coordinates, VECSTANDARD));
  PetscCall(load_vector(problem->comm, defaults->coordinates, coordinates));
  PetscCall(MatNullSpaceCreateRigidBody(coordinates, &modes));
  PetscCall(MatSetNearNullSpace(problem->A, modes));
  PetscCall(MatNullSpaceDestroy(&modes));
  PetscCall(VecDestroy(&coordinates));
  PetscFunctionReturn(0);
}

PetscErrorCode problem_load(Problem *problem, MPI_Comm comm, const char *matrix, const Defaults *defaults) {
  PetscViewer viewer;
  PetscInt rows, cols;
  double started;
  PetscFunctionBeginUser;
  PetscCall(PetscMemzero(problem, sizeof *problem));
  problem->comm = comm;
  PetscCallMPI(MPI_Barrier(comm));
  started = MPI_Wtime();
  PetscCall(MatCreate(comm, &problem->A));
  PetscCall(MatSetType(problem->A, MATAIJ));
  if (defaults->coordinates) PetscCall(MatSetBlockSize(problem->A, defaults->dim));
  PetscCall(MatSetFromOptions(problem->A));
  PetscCall(open_binary(comm, matrix, FILE_MODE_READ, &viewer));
  PetscCall(MatLoad(problem->A, viewer));
  PetscCall(PetscViewerDestroy(&viewer));
  PetscCall(MatGetSize(problem->A, &rows, &cols));
  PetscCheck(rows == cols, comm, PETSC_ERR_ARG_SIZ,
             "the matrix in %s is %" PetscInt_FMT " x %" PetscInt_FMT ", not square", matrix, rows, cols);
  if (defaults->coordinates) PetscCall(set_rigid_body_modes(problem, defaults));
  PetscCall(MatCreateVecs(problem->A, &problem->x, &problem->b));
  PetscCall(VecDuplicate(problem->b, &problem->r));
  PetscCallMPI(MPI_Barrier(comm));
  problem->load_s = MPI_Wtime() - started;
  PetscFunctionReturn(0);
}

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
  if (side_given || norm_given) PetscFunctionReturn(0);
  PetscCall(KSPGetType(ksp, &type));
  left = type_in(type, left_types);
  right = type_in(type, right_types);
  if (left || right) {
    PetscCall(KSPSetPCSide(ksp, left ? PC_LEFT : PC_RIGHT));
    PetscCall(KSPSetNormType(ksp, KSP_NORM_UNPRECONDITIONED));
  } else if (strcmp(type, KSPPREONLY) == 0) {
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
    hypre = kind && strcmp(kind, "boomeramg") == 0;
  }
  if (hypre && capture && rank == 0) {
    statistics = tmpfile();
    if (statistics) {
      fflush(stdout);
      saved = dup(STDOUT_FILENO);
      dup2(fileno(statistics), STDOUT_FILENO);
    }
  }
  code = KSPSetUp(problem->ksp);
  if (saved >= 0) {
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  if (statistics) {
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
  PetscCall(PCGetFailedReasonRank(pc, &reason));
  mine = (int)reason;
  PetscCallMPI(MPI_Allreduce(&mine, &highest, 1, MPI_INT, MPI_MAX, comm));
  PetscCallMPI(MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, comm));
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

PetscErrorCode problem_setup(Problem *problem, const Defaults *defaults) {
  PC pc;
  PetscBool given[BOOMERAMG_DEFAULTS];
  double started;
  PetscFunctionBeginUser;
  PetscCallMPI(MPI_Barrier(problem->comm));
  started = MPI_Wtime();
  PetscCall(KSPCreate(problem->comm, &problem->ksp));
  PetscCall(KSPSetOperators(problem->ksp, problem->A, problem->A));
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
  for (int i = 0; i < BOOMERAMG_DEFAULTS; ++i) {
    PetscCall(PetscOptionsHasName(NULL, NULL, boomeramg_defaults[i][0], &given[i]));
    if (!given[i]) PetscCall(PetscOptionsSetValue(NULL, boomeramg_defaults[i][0], boomeramg_defaults[i][1]));
  }
  PetscCall(KSPSetFromOptions(problem->ksp));
  for (int i = 0; i < BOOMERAMG_DEFAULTS; ++i) {
    if (!given[i]) PetscCall(PetscOptionsClearValue(NULL, boomeramg_defaults[i][0]));
  }
  PetscCall(choose_norm(problem->ksp));
  PetscCall(KSPGetTolerances(problem->ksp, &problem->tol, NULL, NULL, &problem->maxiter));
  /* A preconditioner that cannot be built (a zero pivot, say) is an error of the set-up, with PETSc's message;
     in the solves, a failure is a converged reason like any other. */
  PetscCall(PCSetErrorIfFailure(pc, PETSC_TRUE));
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
  if (rank != 0) PetscFunctionReturn(0);
  PetscCall(VecCreateSeq(PETSC_COMM_SELF, count, &history));
  PetscCall(VecGetArray(history, &values));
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
    PetscCall(PetscMalloc1(strlen(names[i]) + 2, &dashed[i]));
    dashed[i][0] = '-';
    strcpy(dashed[i] + 1, names[i]);
  }
  json_strings(json, "unused_options", dashed, (int)count);
  for (PetscInt i = 0; i < count; ++i) PetscCall(PetscFree(dashed[i]));
  PetscCall(PetscFree(dashed));
  PetscCall(PetscOptionsLeftRestore(NULL, &count, &names, &values));
  PetscFunctionReturn(0);
}

PetscErrorCode problem_solve(Problem *problem, const Request *request, Json *json) {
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
  PetscCall(KSPSetInitialGuessNonzero(problem->ksp, request->guess ? PETSC_TRUE : PETSC_FALSE));
  PetscCall(KSPSetTolerances(problem->ksp, tol, PETSC_DEFAULT, PETSC_DEFAULT, maxiter));
  PetscCall(PetscFree(problem->history));
  PetscCall(PetscMalloc1(maxiter + 1, &problem->history));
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
  PetscCall(MatMult(problem->A, problem->x, problem->r));
  PetscCall(VecAYPX(problem->r, -1.0, problem->b));
  PetscCall(VecNorm(problem->r, NORM_2, &rnorm));
  PetscCall(save_vector(problem->comm, request->solution, problem->x));
  if (request->history) PetscCall(save_history(problem, request->history, bnorm));
  json_int(json, "iterations", iterations);
  json_string(json, "reason", KSPConvergedReasons[reason]);
  json_real(json, "residual", bnorm > 0 ? rnorm / bnorm : 0.0);
  json_real(json, "error", bnorm > 0 ? estimate / bnorm : estimate);
  json_real(json, "solve_s", solve_s);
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
  PetscCall(PetscFree(problem->history));
  PetscFunctionReturn(0);
}

#define MAX_LEVELS ((PetscInt)(sizeof(((Hierarchy *)0)->rows) / sizeof(long long)))

/* Preconditioners built on PCMG (geometric multigrid, GAMG, ML) hold their levels as smoothers with operators. */
PetscErrorCode hierarchy_from_mg(PC pc, Hierarchy *hierarchy) {
  PetscBool mg;
  PetscInt levels;
  PetscReal grid_complexity, operator_complexity;
  PetscFunctionBeginUser;
  hierarchy->levels = 0;
  PetscCall(PetscObjectTypeCompareAny((PetscObject)pc, &mg, PCMG, PCGAMG, PCML, ""));
  if (!mg) PetscFunctionReturn(0);
  PetscCall(PCMGGetLevels(pc, &levels));
  if (levels < 1 || levels > MAX_LEVELS) PetscFunctionReturn(0);
  for (PetscInt level = 0; level < levels; ++level) {
    KSP smoother;
    Mat op;
    PetscInt rows;
    PetscCall(PCMGGetSmoother(pc, levels - 1 - level, &smoother));
    PetscCall(KSPGetOperators(smoother, &op, NULL));
    PetscCall(MatGetSize(op, &rows, NULL));
    hierarchy->rows[level] = rows;
  }
  PetscCall(PCMGGetGridComplexity(pc, &grid_complexity, &operator_complexity));
  hierarchy->levels = levels;
  hierarchy->operator_complexity = operator_complexity;
  PetscFunctionReturn(0);
}

/* BoomerAMG's set-up statistics: a table under a header line that starts with "lev" and a rule of '=', one
   line per level ("level rows entries ..."), then "operator = X" among the complexities. A text that does
   not read as expected leaves the hierarchy empty. */
void hierarchy_from_boomeramg(FILE *statistics, Hierarchy *hierarchy) {
  char line[512];
  int in_table = 0, table_done = 0;
  double complexity = 0;
  PetscInt levels = 0;
  hierarchy->levels = 0;
  rewind(statistics);
  while (fgets(line, sizeof line, statistics)) {
    int level;
    long long rows;
    const char *operator_field = strstr(line, "operator =");
    if (operator_field) sscanf(operator_field, "operator = %lf", &complexity);
    if (table_done) continue;
    if (!in_table) {
      in_table = strncmp(line, "lev", 3) == 0 && strstr(line, "rows") != NULL;
      continue;
    }
    if (line[0] == '=') continue;
    if (sscanf(line, "%d %lld", &level, &rows) == 2 && level == levels && levels < MAX_LEVELS) {
      hierarchy->rows[levels++] = rows;
    } else if (levels > 0) {
      table_done = 1;
    }
  }
  if (levels > 0 && complexity > 0) {
    hierarchy->levels = levels;
    hierarchy->operator_complexity = complexity;
  }
}

/* ---- the live session ---- */

#define LINE_MAX_LENGTH 4096

/* Rank 0 reads the line; every rank gets a copy. The end of the input counts as "quit". */
static PetscErrorCode next_command(MPI_Comm comm, char *line) {
  PetscMPIInt rank;
  int length = 0;
  PetscFunctionBeginUser;
  PetscCallMPI(MPI_Comm_rank(comm, &rank));
  if (rank == 0) {
    if (!fgets(line, LINE_MAX_LENGTH, stdin)) strcpy(line, "quit");
    length = (int)strcspn(line, "\r\n");
    line[length] = '\0';
  }
  PetscCallMPI(MPI_Bcast(&length, 1, MPI_INT, 0, comm));
  PetscCallMPI(MPI_Bcast(line, length + 1, MPI_CHAR, 0, comm));
  PetscFunctionReturn(0);
}

/* A file named in a command: a plain name, joined to the session's folder. */
static PetscErrorCode file_in(MPI_Comm comm, const char *dir, const char *name, char **path) {
  PetscFunctionBeginUser;
  PetscCheck(*name && !strchr(name, '/') && strcmp(name, ".") && strcmp(name, ".."), comm, PETSC_ERR_ARG_WRONG,
             "file names in commands are plain names inside the session's folder, not '%s'", name);
  PetscCall(PetscMalloc1(strlen(dir) + strlen(name) + 2, path));
  sprintf(*path, "%s/%s", dir, name);
  PetscFunctionReturn(0);
}

static PetscErrorCode parse_number(MPI_Comm comm, const char *key, const char *text, double *value) {
  char *end;
  PetscFunctionBeginUser;
  *value = strtod(text, &end);
  PetscCheck(end != text && *end == '\0', comm, PETSC_ERR_ARG_WRONG, "%s=%s is not a number", key, text);
  PetscFunctionReturn(0);
}

static PetscErrorCode parse_solve(MPI_Comm comm, const char *dir, char *arguments, Request *request) {
  char **files[] = {&request->rhs, &request->solution, &request->guess, &request->history};
  const char *keys[] = {"b", "x", "x0", "history"};
  PetscFunctionBeginUser;
  request->tol = -1;
  request->maxiter = -1;
  for (char *token = strtok(arguments, " "); token; token = strtok(NULL, " ")) {
    char *value = strchr(token, '=');
    int known = 0;
    PetscCheck(value, comm, PETSC_ERR_ARG_WRONG, "'%s' is not key=value", token);
    *value++ = '\0';
    for (int k = 0; k < 4; ++k) {
      if (strcmp(token, keys[k]) == 0) {
        PetscCall(PetscFree(*files[k]));
        PetscCall(file_in(comm, dir, value, files[k]));
        known = 1;
      }
    }
    if (strcmp(token, "tol") == 0) {
      double tol;
      PetscCall(parse_number(comm, token, value, &tol));
      PetscCheck(tol > 0, comm, PETSC_ERR_ARG_OUTOFRANGE, "tol=%s must be positive", value);
      request->tol = tol;
      known = 1;
    } else if (strcmp(token, "maxiter") == 0) {
      double maxiter;
      PetscCall(parse_number(comm, token, value, &maxiter));
      PetscCheck(maxiter >= 0 && maxiter < 2147483647.0 && maxiter == (PetscInt)maxiter, comm,
                 PETSC_ERR_ARG_OUTOFRANGE, "maxiter=%s must be a whole number", value);
      request->maxiter = (PetscInt)maxiter;
      known = 1;
    }
    PetscCheck(known, comm, PETSC_ERR_ARG_WRONG, "unknown key '%s' in a solve command", token);
  }
  PetscCheck(request->rhs && request->solution, comm, PETSC_ERR_ARG_WRONG, "a solve command needs b=FILE and x=FILE");
  PetscFunctionReturn(0);
}

PetscErrorCode serve(Problem *problem, const char *dir) {
  char line[LINE_MAX_LENGTH];
  PetscFunctionBeginUser;
  for (;;) {
    Request request = {0};
    Json json;
    PetscCall(next_command(problem->comm, line));
    if (strcmp(line, "quit") == 0) break;
    PetscCheck(strncmp(line, "solve ", 6) == 0, problem->comm, PETSC_ERR_ARG_WRONG, "unknown command '%s'", line);
    PetscCall(parse_solve(problem->comm, dir, line + 6, &request));
    json_open(&json);
    json_string(&json, "event", "solved");
    PetscCall(problem_solve(problem, &request, &json));
    PetscCall(json_peak_memory(&json, problem->comm));
    PetscCall(json_emit(&json, problem->comm));
    PetscCall(PetscFree(request.rhs));
    PetscCall(PetscFree(request.solution));
    PetscCall(PetscFree(request.guess));
    PetscCall(PetscFree(request.history));
  }
  PetscFunctionReturn(0);
}

/* ---- the command line ---- */

static const char help[] = "Solves A x = b from PETSc binary files; see the comment at the top of brantel-petsc.c.\n";

typedef struct {
  const char *matrix, *rhs, *solution, *serve_dir;
  Defaults defaults;
  char problem[256]; /* what was wrong with the command line, reported once PETSc is up */
} CommandLine;

/* Takes this program's options out of argv, leaving PETSc's (and argv[0]) in place for PetscInitialize. */
static void parse_command_line(int *argc, char **argv, CommandLine *line) {
  int kept = 1;
  line->defaults.solver = "cg";
  line->defaults.tol = 1e-8;
  line->defaults.maxiter = 1000;
  line->defaults.dim = 0;
  for (int i = 1; i < *argc; ++i) {
    const char *name = argv[i];
    const char **target = NULL;
    char *end = NULL;
    if (strcmp(name, "-A") == 0) target = &line->matrix;
    else if (strcmp(name, "-b") == 0) target = &line->rhs;
    else if (strcmp(name, "-x") == 0) target = &line->solution;
    else if (strcmp(name, "--serve") == 0) target = &line->serve_dir;
    else if (strcmp(name, "--solver") == 0) target = &line->defaults.solver;
    else if (strcmp(name, "--coordinates") == 0) target = &line->defaults.coordinates;
    else if (strcmp(name, "--tol") == 0 || strcmp(name, "--maxiter") == 0 || strcmp(name, "--dim") == 0) {
      double value;
      if (i + 1 >= *argc) {
        snprintf(line->problem, sizeof line->problem, "%s needs a value", name);
        continue;
      }
      value = strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0') {
        snprintf(line->problem, sizeof line->problem, "%s %s: not a number", name, argv[i]);
      } else if (strcmp(name, "--tol") == 0) {
        line->defaults.tol = value;
      } else if (strcmp(name, "--maxiter") == 0) {
        line->defaults.maxiter = (PetscInt)value;
      } else {
        line->defaults.dim = (PetscInt)value;
      }
      continue;
    } else if (strncmp(name, "--", 2) == 0) {
      snprintf(line->problem, sizeof line->problem, "unknown option %s", name);
      continue;
    } else {
      argv[kept++] = argv[i];
      continue;
    }
    if (i + 1 >= *argc) {
      snprintf(line->problem, sizeof line->problem, "%s needs a value", name);
    } else {
      *target = argv[++i];
    }
  }
  *argc = kept;
  argv[kept] = NULL;
}

static PetscErrorCode check_command_line(const CommandLine *line) {
  const Defaults *d = &line->defaults;
  PetscFunctionBeginUser;
  PetscCheck(!line->problem[0], PETSC_COMM_WORLD, PETSC_ERR_ARG_WRONG, "%s", line->problem);
  PetscCheck(line->matrix, PETSC_COMM_WORLD, PETSC_ERR_ARG_WRONG, "no matrix: give -A FILE");
  PetscCheck(line->serve_dir || (line->rhs && line->solution), PETSC_COMM_WORLD, PETSC_ERR_ARG_WRONG,
             "give -b FILE and -x FILE, or --serve DIR");
  PetscCheck(strcmp(d->solver, "cg") == 0 || strcmp(d->solver, "bicgstab") == 0, PETSC_COMM_WORLD,
             PETSC_ERR_ARG_WRONG, "--solver must be cg or bicgstab, not %s", d->solver);
  PetscCheck(d->tol > 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "--tol must be positive");
  PetscCheck(d->maxiter >= 0, PETSC_COMM_WORLD, PETSC_ERR_ARG_OUTOFRANGE, "--maxiter must not be negative");
  PetscCheck(!d->coordinates || d->dim == 2 || d->dim == 3, PETSC_COMM_WORLD, PETSC_ERR_ARG_WRONG,
             "--coordinates needs --dim 2 or --dim 3");
  PetscFunctionReturn(0);
}

static PetscErrorCode run(const CommandLine *line) {
  Problem problem;
  Json json;
  PetscFunctionBeginUser;
  PetscCall(check_command_line(line));
  PetscCall(problem_load(&problem, PETSC_COMM_WORLD, line->matrix, &line->defaults));
  PetscCall(problem_setup(&problem, &line->defaults));
  json_open(&json);
  if (line->serve_dir) {
    json_string(&json, "event", "ready");
    PetscCall(problem_describe(&problem, &json));
    PetscCall(json_peak_memory(&json, PETSC_COMM_WORLD));
    PetscCall(json_emit(&json, PETSC_COMM_WORLD));
    PetscCall(serve(&problem, line->serve_dir));
  } else {
    Request request = {(char *)line->rhs, (char *)line->solution, NULL, NULL, -1, -1};
    json_string(&json, "event", "solved");
    PetscCall(problem_describe(&problem, &json));
    PetscCall(problem_solve(&problem, &request, &json));
    PetscCall(json_peak_memory(&json, PETSC_COMM_WORLD));
    PetscCall(json_emit(&json, PETSC_COMM_WORLD));
  }
  PetscCall(problem_destroy(&problem));
  PetscFunctionReturn(0);
}

int main(int argc, char **argv) {
  CommandLine line = {0};
  ErrorRecord error = {{0}, 0};
  PetscErrorCode code;
  parse_command_line(&argc, argv, &line);
  code = PetscInitialize(&argc, &argv, NULL, help);
  if (code) {
    fprintf(stdout, "{\"event\":\"error\",\"message\":\"PETSc could not start (error %d)\"}\n", (int)code);
    return 1;
  }
  PetscPushErrorHandler(record_error, &error);
  code = run(&line);
  if (code) fail(&error, code);
  return PetscFinalize() ? 1 : 0;
}
