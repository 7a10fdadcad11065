#ifndef BRANTEL_PETSC_REPORT_H
#define BRANTEL_PETSC_REPORT_H

#include <petscsys.h>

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
void json_bool(Json *json, const char *key, int value);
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

/* The peak resident memory of every rank, in MiB, gathered on rank 0 (count is the number of ranks). */
PetscErrorCode json_peak_memory(Json *json, MPI_Comm comm);

#endif
