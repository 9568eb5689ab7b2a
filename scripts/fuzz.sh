#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, LeakSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a while, one
# after another. Not part of ./test.sh or CI.
#
#   scripts/fuzz.sh [seconds] [target...]     targets: request json xlsx token formula image (default: all)
#   scripts/fuzz.sh 0                         build only
#
# Seeds:    fuzz/corpus/<target>/ (small, kept in the repository, never written to)
# Corpus:   build-fuzz/corpus/<target>/ (grows run after run)
# Crashes:  build-fuzz/crashes/<target>/ (crash-*, leak-*, timeout-*, oom-*)
# Reproduce one input: build-fuzz/fuzz/fuzz_<target> <file>. Keep a fixed
# crash as a regression case: copy it to tests/fuzz_regressions/<target>/
# (fuzz_regression_test runs every file there).
# FUZZ_JOBS (default 2) sets the build's parallel jobs.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(request json xlsx token formula image); fi
build="$here/build-fuzz"

"$here/scripts/install-deps.sh" fuzz

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DRATIOND_SANITIZE=address -DRATIOND_FUZZ=ON >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-2}" --target "${targets[@]/#/fuzz_}"

[ "$seconds" -gt 0 ] || exit 0

# Leaks count as faults; undefined behaviour already aborts (-fno-sanitize-recover).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  dict=()
  if [ -f "$here/fuzz/dict/$t.dict" ]; then dict=(-dict="$here/fuzz/dict/$t.dict"); fi
  echo "== fuzz_$t for ${seconds}s"
  if ! "$build/fuzz/fuzz_$t" "$build/corpus/$t" "$here/fuzz/corpus/$t" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" \
      2>"$build/fuzz_$t.log"; then
    status=1
    echo "fuzz_$t found a fault: see $build/fuzz_$t.log and $build/crashes/$t/"
  fi
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)|^#[0-9]+.*DONE' \
    "$build/fuzz_$t.log" || true
done
exit $status
