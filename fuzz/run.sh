#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz) and runs each for the
# given number of seconds (default 30), starting from the seeds in fuzz/seeds.
# A target that finds a crash, a leak, undefined behaviour, a timeout or an
# input that takes too much memory stops the run with a non-zero status; the
# input is kept in build-fuzz/findings.
#   bash fuzz/run.sh [SECONDS] [TARGET ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
# A fixed seed makes a run repeat the same inputs (CI sets FUZZ_SEED=1); unset,
# every run explores anew.
seed_option=()
[ -n "${FUZZ_SEED:-}" ] && seed_option=(-seed="$FUZZ_SEED")
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(ntfs_boot ntfs_record ntfs_runlist lznt1 fat_boot fat_direntry ntfs_volume fat_volume exfat_boot exfat_entryset
    exfat_volume)
fi

if [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSALVIK_FUZZ=ON \
    -DSALVIK_TESTS=OFF >/dev/null
fi
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets

work=build-fuzz/corpus
findings=build-fuzz/findings
mkdir -p "$findings"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  corpus="$work/$t"
  mkdir -p "$corpus"
  for seed in fuzz/seeds/"$t"/*.zst; do
    [ -e "$seed" ] || continue
    zstd -q -d -f "$seed" -o "$corpus/seed-$(basename "$seed" .zst)"
  done
  # Whole volumes are up to a few MiB; the parsers' inputs are small.
  case "$t" in
    *_volume) max_len=4194304 ;;
    lznt1) max_len=70000 ;;
    *) max_len=8192 ;;
  esac
  echo "== $t: $seconds s"
  if ! "build-fuzz/fuzz/fuzz_$t" "$corpus" "${seed_option[@]}" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
      -rss_limit_mb=3072 -malloc_limit_mb=1024 -artifact_prefix="$findings/$t-" -print_final_stats=1 \
      2>"build-fuzz/$t.log"; then
    echo "fuzz_$t found a problem; see build-fuzz/$t.log and $findings" >&2
    tail -40 "build-fuzz/$t.log" >&2
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::average_exec_per_sec" "build-fuzz/$t.log" | tr '\n' ' '
  echo
done
exit $status
