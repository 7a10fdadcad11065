#!/usr/bin/env bash
# Checks the engine against the reference figures with the benchmark driver and writes reference-check.md to
# BENCH_RESULTS (bench/results): every row of the golden table tests/reference/results.tsv (b = 1, zero start,
# tol 1e-8, maxiter 1000) with 1 and 2 threads, whose iterations, level sizes, error estimate and sum of x must
# agree bit for bit.
# Generated problems are written to build/bench/ on first use; the real matrices are the copies in tests/engine/data/.
# Takes a few minutes. The cost against the reference is bench/engine/cost.R's (make bench-cost).
set -euo pipefail
cd "$(dirname "$0")/../.."

make bench-driver >/dev/null
bin=build/bench
results=${BENCH_RESULTS:-bench/results}
mkdir -p "$results"
report=$results/reference-check.md

# problem method threads iterations error_hex xsum_hex level_rows, from the golden table
expected=$(awk -F'\t' 'NR > 1 { gsub(/ /, ",", $9); print $1, $2, $3, $6, $7, $8, $9 }' tests/reference/results.tsv)

matrix() {
  local problem=$1
  if [[ $problem =~ ^(poisson2d|poisson3d|aniso2d|jump3d|convdiff2d)_([0-9]+)$ ]]; then
    local file=$bin/$problem.mtx
    [ -f "$file" ] || "$bin/genmat" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "$file" >/dev/null
    echo "$file"
  else
    echo "tests/engine/data/$problem.mtx"
  fi
}

number() { grep -o "\"$1\": [-0-9.e+]*" <<<"$2" | cut -d' ' -f2; }
text() { grep -o "\"$1\": \"[^\"]*\"" <<<"$2" | cut -d'"' -f4; }
list() { grep -o "\"$1\": \[[^]]*\]" <<<"$2" | sed 's/.*\[//; s/\]//; s/ //g'; }

# "value" when it is the expected one, else "**value** (expected X)".
compare() {
  if [ "$1" = "$2" ]; then echo "$1"; else echo "**$1** (expected $2)"; fi
}

rows=""
matched=0
total=0
while read -r problem method threads iterations error_hex xsum_hex level_rows; do
  [ -n "$problem" ] || continue
  total=$((total + 1))
  json=$("$bin/amg_bench" "$(matrix "$problem")" --solver "$method" --threads "$threads" --rhs ones || true)
  if grep -q '"exception"' <<<"$json"; then
    rows+="| $problem | $method | $threads | $(text exception "$json") | | | | no |"$'\n'
    continue
  fi
  got_iterations=$(number iterations "$json")
  got_error=$(text error_hex "$json")
  got_xsum=$(text xsum_hex "$json")
  got_levels=$(list level_rows "$json")
  result=no
  if [ "$got_iterations" = "$iterations" ] && [ "$got_error" = "$error_hex" ] && [ "$got_xsum" = "$xsum_hex" ] &&
     [ "$got_levels" = "$level_rows" ]; then
    result=yes
    matched=$((matched + 1))
  fi
  rows+="| $problem | $method | $threads | $(compare "$got_iterations" "$iterations") | $(compare "$got_levels" "$level_rows")"
  rows+=" | $(compare "$got_error" "$error_hex") | $(compare "$got_xsum" "$xsum_hex") | $result |"$'\n'
done <<<"$expected"

{
  echo "# Reference check"
  echo
  echo "Written by bench/engine/reference_check.sh on $(date -u '+%Y-%m-%d %H:%M UTC'), commit"
  echo "$(git rev-parse --short HEAD 2>/dev/null || echo unknown), $(nproc) processors, flags \`$(R CMD config CXXFLAGS)\`."
  echo
  echo "## Bits: b = 1, zero start, tol 1e-8, maxiter 1000"
  echo
  echo "$matched of $total rows match in iterations, level sizes, error estimate and sum of x. A differing value is"
  echo "shown in bold with the expected one beside it."
  echo
  echo "| problem | method | threads | iterations | level_rows | error_hex | xsum_hex | match |"
  echo "|---|---|---:|---:|---|---|---|---|"
  printf '%s' "$rows"
} >"$report"
echo "$matched of $total rows match; see $report"
[ "$matched" -eq "$total" ]
