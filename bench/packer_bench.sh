#!/usr/bin/env bash
# The packer against the least any packer must do with the same files: read
# MSGBASE.QVL and MSG.TXT, write the packed pair and make it durable,
# measured as `cat` of the two input files plus `cp` of the two packed files
# plus `sync` of the copies (the floor). For each board it prints the
# packer's median wall time, the floor's, the median of their ratios run by
# run (packer and floor take turns, so both see the same machine), the
# time per MiB of input, and the packer's peak resident memory, absolute and
# above a run on an empty base, against its bound: 2 MiB plus the bytes of
# MSG.TXT up to the end of the last line a kept message reaches.
#
#   bench/packer_bench.sh [BUILD_DIR [RUNS [BOARD...]]]   (default: build, 5 runs, every board)
#
# Every board can be packed: no kept message needs a StartLine past 65535.
set -euo pipefail

# The console is standard error, here discarded. The whole benchmark runs
# without a controlling terminal, so that no run of the packer turns the
# terminal's echo off, and no detaching is timed with the packer.
if [ -z "${PACKER_BENCH_DETACHED:-}" ] && command -v setsid >/dev/null; then
  PACKER_BENCH_DETACHED=1 exec setsid --wait "$0" "$@"
fi

build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
wanted=("$@")
packer=$build/qvlmsgpack
generator=$build/packer_board_gen
for program in "$packer" "$generator"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# now, median, fresh_run
source "$(dirname "$0")/board_runs.sh"

run_packer() {
  (cd "$work/run" && "$@" "$packer" </dev/null >/dev/null 2>&1) ||
    { echo "qvlmsgpack failed on $board" >&2; exit 1; }
}

# Prints the packer's wall time in microseconds on a fresh run of board $1,
# and checks that it packed it as the first run did.
time_packer() {
  fresh_run "$1"
  local start end
  start=$(now)
  run_packer
  end=$(now)
  cmp -s "$work/run/MSGS/MSGBASE.QVL" "$work/packed/MSGBASE.QVL" &&
    cmp -s "$work/run/MSGS/MSG.TXT" "$work/packed/MSG.TXT" ||
    { echo "qvlmsgpack packed $1 differently from its first run" >&2; exit 1; }
  echo $((end - start))
}

# Prints the floor's time in microseconds for board $1.
time_floor() {
  rm -rf "$work/copy" && mkdir "$work/copy"
  local start end
  start=$(now)
  cat "$1/MSGS/MSGBASE.QVL" "$1/MSGS/MSG.TXT" >/dev/null
  cp "$work/packed/MSGBASE.QVL" "$work/packed/MSG.TXT" "$work/copy/"
  sync "$work/copy/MSGBASE.QVL" "$work/copy/MSG.TXT"
  end=$(now)
  echo $((end - start))
}

# Prints the packer's peak resident memory in KiB on a fresh run of board $1.
peak_kib() {
  fresh_run "$1"
  run_packer /usr/bin/time -f %M -o "$work/peak"
  tail -n 1 "$work/peak"
}

# name, then the generator's arguments.
boards=(
  "2000x15,overlapping overlapping 2000 15 10"
  "100x300 sequential 100 300"
  "1M-records sparse 1000000 30000 10 3"
  "60000x1000ch oneline 60000 1000"
  # growth with the records: 99 % deleted, the kept ones anywhere in 30,000 lines
  "2M-records sparse 2000000 30000 10 3"
  "4M-records sparse 4000000 30000 10 3"
  # growth with the text's bytes: the same 20,000 one-line messages, longer lines
  "20000x1000ch oneline 20000 1000"
  "20000x2000ch oneline 20000 2000"
  "20000x4000ch oneline 20000 4000"
)

"$generator" "$work/empty" sequential 0 0 >/dev/null
baseline=$(peak_kib "$work/empty")

printf '%-20s %9s %9s %9s %7s %8s %9s %9s %9s\n' \
  board "input MiB" "packer ms" "floor ms" ratio "us/MiB" "peak KiB" "above KiB" "bound KiB"
for entry in "${boards[@]}"; do
  read -r name kind args <<<"$entry"
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
  board=$work/$name
  read -r _lines reached < <("$generator" "$board" "$kind" $args)
  input=$(( $(stat -c %s "$board/MSGS/MSGBASE.QVL") + $(stat -c %s "$board/MSGS/MSG.TXT") ))
  # The packed pair the floor copies: one run of the packer, not timed.
  fresh_run "$board" && run_packer
  rm -rf "$work/packed" && mv "$work/run/MSGS" "$work/packed"
  sync
  : >"$work/times"
  for ((r = 0; r < runs; r++)); do
    echo "$(time_packer "$board") $(time_floor "$board")" >>"$work/times"
  done
  packer_us=$(awk '{ print $1 }' "$work/times" | median)
  floor_us=$(awk '{ print $2 }' "$work/times" | median)
  ratio=$(awk '{ printf "%.4f\n", $1 / $2 }' "$work/times" | median)
  peak=$(peak_kib "$board")
  printf '%-20s %9.1f %9.1f %9.1f %7.2f %8.0f %9d %9d %9d\n' "$name" \
    "$(bc -l <<<"$input / 1048576")" "$(bc -l <<<"$packer_us / 1000")" "$(bc -l <<<"$floor_us / 1000")" \
    "$ratio" "$(bc -l <<<"$packer_us * 1048576 / $input")" \
    "$peak" $((peak - baseline)) $(( (2 * 1048576 + reached) / 1024 ))
  rm -rf "$board" "$work/packed" "$work/run" "$work/copy"
done
echo "above KiB: peak resident memory above the ${baseline} KiB of a run on an empty base"
