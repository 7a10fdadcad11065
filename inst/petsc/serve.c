/*
 * Runs a command loop in which all ranks of the problem's communicator take part. Rank 0 reads a
 * line and broadcasts it, each rank parses its own copy into a request, and the solve fills a JSON
 * object that is then emitted. Since the ranks parse the same text, a malformed command fails on
 * all of them alike, and that error ends the loop instead of skipping the line.
 */
#include "serve.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
  /* The other ranks learn the length first because both sides of the broadcast must agree on the
     count; the extra character is the terminator, so "quit" travels as 5. */
  PetscCallMPI(MPI_Bcast(line, length + 1, MPI_CHAR, 0, comm));
  PetscFunctionReturn(0);
}

/* A file named in a command: a plain name, joined to the session's folder. */
static PetscErrorCode file_in(MPI_Comm comm, const char *dir, const char *name, char **path) {
  PetscFunctionBeginUser;
  PetscCheck(*name && !strchr(name, '/') && strcmp(name, ".") && strcmp(name, ".."), comm, PETSC_ERR_ARG_WRONG,
             "file names in commands are plain names inside the session's folder, not '%s'", name);
  /* The 2 extra bytes hold the slash and the terminator. The caller owns the path and frees it
     with PetscFree. */
  PetscCall(PetscMalloc1(strlen(dir) + strlen(name) + 2, path));
  sprintf(*path, "%s/%s", dir, name);
  PetscFunctionReturn(0);
}

static PetscErrorCode parse_number(MPI_Comm comm, const char *key, const char *text, double *value) {
  char *end;
  PetscFunctionBeginUser;
  *value = strtod(text, &end);
  /* The first test rejects text with no number, such as an empty value; the second rejects
     leftovers, as in "1e-3x". */
  PetscCheck(end != text && *end == '\0', comm, PETSC_ERR_ARG_WRONG, "%s=%s is not a number", key, text);
  PetscFunctionReturn(0);
}

static PetscErrorCode parse_solve(MPI_Comm comm, const char *dir, char *arguments, Request *request) {
  char **files[] = {&request->rhs, &request->solution, &request->guess, &request->history};
  const char *keys[] = {"b", "x", "x0", "history"};
  PetscFunctionBeginUser;
  /* No command can set -1, as the checks below demand tol > 0 and maxiter >= 0, so it marks a key
     that was not given. */
  request->tol = -1;
  request->maxiter = -1;
  for (char *token = strtok(arguments, " "); token; token = strtok(NULL, " ")) {
    char *value = strchr(token, '=');
    int known = 0;
    PetscCheck(value, comm, PETSC_ERR_ARG_WRONG, "'%s' is not key=value", token);
    *value++ = '\0';
    for (int k = 0; k < 4; ++k) {
      if (strcmp(token, keys[k]) == 0) {
        /* A repeated key replaces the earlier path, which is freed here; on first use the pointer
           is null, thanks to the zeroed request. */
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
      /* The range is tested before the cast, which is undefined for values PetscInt cannot hold;
         2.5 then fails because it casts to 2. */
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
