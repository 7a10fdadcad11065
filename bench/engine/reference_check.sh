#!/usr/bin/env bash
# Checks the engine against the reference figures with the benchmark driver and writes
# bench/results/reference-check.md:
#  - every reference row (b = 1, zero start, tol 1e-8, maxiter 1000) with 1 and 2 threads: iterations, level sizes,
#    error estimate and sum of x must agree bit for bit;
#  - the cost of setup and solve in units of one finest-level spmv (b = A 1, cg, 1 thread) on the two large problems.
# Generated problems are written to build/bench/ on first use; the real matrices are the copies in tests/engine/data/.
# Takes a few minutes; run it on a quiet machine for the cost figures.
set -euo pipefail
cd "$(dirname "$0")/../.."

make bench-driver >/dev/null
bin=build/bench
report=bench/results/reference-check.md

# problem method threads iterations error_hex xsum_hex level_rows
expected='
poisson2d_8 cg 1 1 0x1.dbd9456a820d3p-50 0x1.bb324a71154f3p+7 64
poisson2d_8 cg 2 1 0x1.dbd9456a820d3p-50 0x1.bb324a71154f3p+7 64
poisson2d_300 cg 1 19 0x1.560832df0c062p-28 0x1.131be7e77e4dep+28 90000,15075,1701,211,23
poisson2d_300 cg 2 19 0x1.560832df0c06ap-28 0x1.131be7e77e4dep+28 90000,15075,1701,211,23
poisson2d_1000 cg 1 23 0x1.d1da734d61473p-29 0x1.06e4a863dee8p+35 1000000,167000,18622,2155,240,29
poisson2d_1000 cg 2 23 0x1.d1da734d613dcp-29 0x1.06e4a863dee83p+35 1000000,167000,18622,2155,240,29
poisson3d_50 cg 1 14 0x1.4de8a5ce010c5p-27 0x1.a7be5ac833354p+22 125000,15850,1141,76,5
poisson3d_50 cg 2 14 0x1.4de8a5ce010d1p-27 0x1.a7be5ac833354p+22 125000,15850,1141,76,5
poisson3d_100 cg 1 18 0x1.59759bd78ea9dp-28 0x1.94117ffb47fe8p+27 1000000,121207,7907,410,23
poisson3d_100 cg 2 18 0x1.59759bd78ea8ep-28 0x1.94117ffb47fe8p+27 1000000,121207,7907,410,23
poisson3d_100 bicgstab 1 11 0x1.1d7a050189badp-27 0x1.94117ffa902c1p+27 1000000,121207,7907,410,23
poisson3d_100 bicgstab 2 11 0x1.1d7a05018adc7p-27 0x1.94117ffa902bep+27 1000000,121207,7907,410,23
aniso2d_500 cg 1 31 0x1.3f80a2661cb66p-27 0x1.32a96fdc0ea93p+32 250000,83500,28000,5242,698,86,10
aniso2d_500 cg 2 31 0x1.3f80a2661cb34p-27 0x1.32a96fdc0ea95p+32 250000,83500,28000,5242,698,86,10
jump3d_64 cg 1 23 0x1.54b597116f4c1p-27 0x1.d6f4649024c19p+20 262144,36864,5162,839,142,17
jump3d_64 cg 2 23 0x1.54b5971176c6ep-27 0x1.d6f4649024c19p+20 262144,36864,5162,839,142,17
convdiff2d_500 bicgstab 1 21 0x1.915a41e7a6564p-28 0x1.260d154f4ff1ap+34 250000,41750,4785,584,63
convdiff2d_500 bicgstab 2 21 0x1.915a41e971f9ep-28 0x1.260d154f4ff1bp+34 250000,41750,4785,584,63
bcsstk13 cg 1 1000 0x1.30e4a951adbf7p+1 0x1.23a9bd937cc26p-4 2003,206,25
bcsstk13 cg 2 1000 0x1.30e4a951b024p+1 0x1.23a9bd937cc44p-4 2003,206,25
bcsstk13 bicgstab 1 1000 0x1.f5b5eded4994bp-2 0x1.1a679f5160074p-4 2003,206,25
bcsstk13 bicgstab 2 1000 0x1.959a8f05d234p-2 0x1.1b6d38db241d6p-4 2003,206,25
1138_bus cg 1 42 0x1.0eb1a50bad835p-27 0x1.3acd6abb2269ep+18 1138,322,50
1138_bus cg 2 42 0x1.0eabcd7cb883cp-27 0x1.3acd6abb2199dp+18 1138,322,50
1138_bus bicgstab 1 24 0x1.0a7f7b30c00a6p-27 0x1.3acd6abb23832p+18 1138,322,50
1138_bus bicgstab 2 24 0x1.2a0e9f5b01846p-27 0x1.3acd6abb25a21p+18 1138,322,50
sherman5 bicgstab 1 299 0x1.d0cc71a40aee8p-28 0x1.2810030d51d7bp+15 3312,546,44
sherman5 bicgstab 2 373 0x1.4d87b8c75b04dp-27 0x1.2810030c4f97ap+15 3312,546,44
pde2961 bicgstab 1 14 0x1.48d159706e7a6p-28 0x1.e48043c208c8dp+16 2961,685,80,11
pde2961 bicgstab 2 14 0x1.48d159706e7b6p-28 0x1.e48043c208c8cp+16 2961,685,80,11
'

# problem  reference setup/spmv  reference solve/spmv  reference peak RSS (MiB)
costs='
poisson3d_100 400–410 132–135 616
poisson2d_1000 272–287 137–146 413
'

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

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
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

cost_rows=""
while read -r problem ref_setup ref_solve ref_rss; do
  [ -n "$problem" ] || continue
  json=$("$bin/amg_bench" "$(matrix "$problem")" --solver cg --threads 1 --rhs Aones || true)
  if grep -q '"exception"' <<<"$json"; then
    cost_rows+="| $problem | $(text exception "$json") | | | | | |"$'\n'
    continue
  fi
  spmv_ms=$(awk -v s="$(number spmv_s "$json")" 'BEGIN { printf "%.2f", 1000 * s }')
  cost_rows+="| $problem | $(number iterations "$json") | $(number setup_spmv "$json") ($ref_setup)"
  cost_rows+=" | $(number solve_spmv "$json") ($ref_solve) | $spmv_ms | $(number setup_s "$json") | $(number solve_s "$json")"
  cost_rows+=" | $(number peak_rss_mib "$json") ($ref_rss) |"$'\n'
done <<<"$costs"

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
  echo
  echo "## Cost: b = A·1, cg, 1 thread, in units of one finest-level spmv (reference in parentheses)"
  echo
  echo "One run each. Load average before the checks: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "($(nproc) processors): on a busy machine these ratios are noise, the bits above are not."
  echo
  echo "| problem | iterations | setup / spmv | solve / spmv | spmv (ms) | setup (s) | solve (s) | peak RSS MiB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s' "$cost_rows"
} >"$report"
echo "$matched of $total rows match; see $report"
