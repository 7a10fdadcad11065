#include "problem.h"

#include <stdio.h>
#include <string.h>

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
