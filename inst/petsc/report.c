/*
 * Builds a line of JSON in a growing text buffer and turns PETSc errors into such a line.
 * json_open starts the buffer, the field functions append to it through key and append, and
 * json_emit closes the brace, prints on rank 0 and frees the buffer. On the error path,
 * record_error keeps the first error raised, and fail prints it and ends the job.
 */
#include "report.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

/* Grows to twice the size needed: the first "{" needs 2 bytes with its terminator and allocates 4.
   Running out of memory aborts the process, so callers have no failure to check. */
static void append(Json *json, const char *text) {
  size_t extra = strlen(text);
  if (json->length + extra + 1 > json->capacity) {
    size_t capacity = 2 * (json->length + extra + 1);
    char *grown = realloc(json->text, capacity);
    if (!grown) abort();
    json->text = grown;
    json->capacity = capacity;
  }
  /* The extra byte copies the terminator, which length does not count; the next append overwrites
     it. */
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
  /* The comma goes before every field but the first of the current object. */
  if (json->fields++ > 0) append(json, ",");
  append_quoted(json, name);
  append(json, ":");
}

/* Numbers that JSON cannot hold (NaN, infinities) are written as null. */
static void append_real(Json *json, double value) {
  char number[32];
  /* Only NaN differs from itself, and only the infinities lie beyond the largest finite double. */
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

/* Only frees the buffer; the closing brace is added by json_emit or fail. */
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

void json_bool(Json *json, const char *name, int value) {
  key(json, name);
  append(json, value ? "true" : "false");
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
  /* The enclosing object now has at least this one field, so the next one gets its comma. The
     earlier count is not restored, as only zero or nonzero matters. */
  json->fields = 1;
}

/* Every rank builds a line and must call this to free it, though only rank 0 prints. */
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
  /* PETSc calls the handler again at each level as the error travels up; only the call that raised
     it carries the original message. */
  if (type != PETSC_ERROR_INITIAL || error->raised) return code;
  error->raised = 1;
  PetscErrorMessage(code, &generic, NULL);
  if (generic && message && *message) {
    snprintf(error->message, sizeof error->message, "%s: %s", generic, message);
  } else {
    /* Prefers the specific message, then PETSc's text for the code, then a fixed text. */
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
  /* The line is closed by hand because json_emit prints on rank 0 only, and the failing rank may
     be another. */
  append(&json, "}\n");
  fputs(json.text, stdout);
  /* MPI_Abort may end the process without flushing stdio, which would lose the line. */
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
  /* Only the root of the gather needs a receive buffer; the other ranks pass NULL, which PetscFree
     accepts below. Every rank must take part in the gather, but the field is appended on rank 0
     alone. */
  if (rank == 0) PetscCall(PetscMalloc1(size, &all));
  PetscCallMPI(MPI_Gather(&mine, 1, MPI_DOUBLE, all, 1, MPI_DOUBLE, 0, comm));
  if (rank == 0) json_reals(json, "peak_rss_mib", all, size);
  PetscCall(PetscFree(all));
  PetscFunctionReturn(0);
}
