/* brantel-petsc: solves A x = b with PETSc under mpiexec.

     mpiexec -n K brantel-petsc -A A.bin -b b.bin -x x.bin [options] [PETSc options]
     mpiexec -n K brantel-petsc -A A.bin --serve DIR [options] [PETSc options]

   Options: --solver cg|bicgstab, --tol T, --maxiter M, --coordinates FILE --dim 2|3.
   A, b, x and the coordinates are PETSc binary files. The first form solves once; the second sets up once, prints
   a "ready" line and then answers the commands of serve.h. Every result is one JSON line on standard output; an
   error is one line {"event":"error","message":...} and a nonzero exit. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "problem.h"
#include "report.h"
#include "serve.h"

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
