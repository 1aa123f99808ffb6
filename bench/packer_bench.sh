#!/usr/bin/env bash
# The packer against the least a crash-safe pack must do with the same files
# (the durable floor, build/durable_floor: one process that reads MSGBASE.QVL
# and MSG.TXT, writes the packed pair as new files, fsyncs each, renames both
# over the live names and fsyncs the directory), and against `cat` of the
# two input files plus `cp` of the two packed files plus `sync` of the copies
# (the copy floor). Each round times the packer, the durable floor and the
# copy floor one after the other, each on a fresh copy of the board, so that
# all see the same machine; the durable floor's pair must be the packer's,
# byte for byte. For each board it prints the packer's median wall time with
# the console on /dev/null, the durable floor's, the median of their ratios
# round by round with the lowest and highest, the copy floor's time and the
# median ratio against it, the time per MiB of input, the same pack with the
# console on a pseudo-terminal that takes every byte as fast as it comes
# (build/pty_run) against the same pack through pty_run with the console on
# /dev/null, the KiB the terminal was sent, `qvlmsgpack --check` against the
# pack, and the packer's peak resident memory above a run on an empty base,
# against its bound: 2 MiB plus the bytes of MSG.TXT up to the end of the
# last line a kept message reaches.
#
# A second table gives one pack's system calls and fsyncs against the
# durable floor's, and the pack's calls by the step that made them
# (bench/syscall_steps.awk, from `strace -f -k`; Debian package strace).
#
#   bench/packer_bench.sh [BUILD_DIR [RUNS [BOARD...]]]   (default: build, 5 runs, every board)
#
# With PACKER_BENCH_REFERENCE set to another build directory, each board is
# packed by that build's qvlmsgpack too, and the packed pair and the console
# stream (to a file) must be the same, byte for byte; each round times that
# build's pack too, beside this one's, and the column /ref is the median of
# this build's pack / that build's; with `perf` (Debian package
# linux-perf) installed, each round also runs both under `perf stat`, and
# the column "cpu" is the median ratio of their CPU time (task-clock), which
# the disk's fsync times do not blur.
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
pty_run=$build/pty_run
durable=$build/durable_floor
steps_awk=$(cd "$(dirname "$0")" && pwd)/syscall_steps.awk
reference=${PACKER_BENCH_REFERENCE:+$(cd "$PACKER_BENCH_REFERENCE" && pwd)/qvlmsgpack}
for program in "$packer" "$generator" "$pty_run" "$durable" $reference; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 1; }
cpu_ref=
[ -n "$reference" ] && command -v perf >/dev/null && cpu_ref=$reference
command -v strace >/dev/null || echo "no strace (Debian package strace): no table of system calls" >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# now, median, fresh_run
source "$(dirname "$0")/board_runs.sh"

run_packer() {
  (cd "$work/run" && "$@" "$packer" </dev/null >/dev/null 2>&1) ||
    { echo "qvlmsgpack failed on $board" >&2; exit 1; }
}

# Prints the wall time in microseconds of packer $2 (default: this build's)
# on a fresh run of board $1, and checks that it packed it as the first run did.
time_packer() {
  fresh_run "$1"
  local start end program=${2:-$packer}
  start=$(now)
  (cd "$work/run" && exec "$program" </dev/null >/dev/null 2>&1) || { echo "$program failed on $1" >&2; exit 1; }
  end=$(now)
  same_as_packed || { echo "$program packed $1 differently from this build's first run" >&2; exit 1; }
  echo $((end - start))
}

# The pair in $work/run/MSGS against the packer's first run of the board.
same_as_packed() {
  cmp -s "$work/run/MSGS/MSGBASE.QVL" "$work/packed/MSGBASE.QVL" &&
    cmp -s "$work/run/MSGS/MSG.TXT" "$work/packed/MSG.TXT"
}

# Prints the durable floor's wall time in microseconds on a fresh run of
# board $1, and checks that it packed it as the packer did.
time_durable() {
  fresh_run "$1"
  local start end
  start=$(now)
  "$durable" "$work/run/MSGS" || { echo "durable_floor failed on $1" >&2; exit 1; }
  end=$(now)
  same_as_packed || { echo "durable_floor packed $1 differently from qvlmsgpack" >&2; exit 1; }
  echo $((end - start))
}

# Prints the system calls of one run of "$@" on a fresh run of board $board,
# as bench/syscall_steps.awk counts them.
count_calls() {
  fresh_run "$board"
  (cd "$work/run" && strace -f -k -o "$work/trace" "$@" </dev/null >/dev/null 2>&1) ||
    { echo "$* failed under strace on $board" >&2; exit 1; }
  same_as_packed || { echo "$* under strace packed $board differently" >&2; exit 1; }
  awk -f "$steps_awk" "$work/trace"
}

# Prints the CPU time (task-clock) in microseconds of packer $2 on a fresh
# run of board $1.
cpu_packer() {
  fresh_run "$1"
  (cd "$work/run" && exec perf stat -x, -e task-clock -o "$work/stat" "$2" </dev/null >/dev/null 2>&1) ||
    { echo "$2 failed under perf on $1" >&2; exit 1; }
  awk -F, '/task-clock/ { printf "%d\n", $1 * 1000 }' "$work/stat"
}

# Prints the wall time in microseconds of a pack of board $1 through pty_run
# ($2: --null for the console on /dev/null, or nothing for a terminal), and
# the bytes the terminal was sent.
time_pty() {
  fresh_run "$1"
  local figures
  figures=$(cd "$work/run" && "$pty_run" ${2:-} "$packer" 2>&1 </dev/null >/dev/null)
  read -r us bytes status <<<"$figures"
  [ "$status" -eq 0 ] || { echo "qvlmsgpack failed on a terminal on $1: $status" >&2; exit 1; }
  echo "$us $bytes"
}

# Prints the wall time in microseconds of `qvlmsgpack --check` on board $1.
time_check() {
  fresh_run "$1"
  local start end status=0
  start=$(now)
  (cd "$work/run" && exec "$packer" --check </dev/null >/dev/null 2>&1) || status=$?
  end=$(now)
  # 0 no problem, 3 problems found
  if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then echo "qvlmsgpack --check failed on $1: $status" >&2; exit 1; fi
  echo $((end - start))
}

# Packs board $1 with packer $2, leaving the pair in $work/run/MSGS and the
# console stream in $work/console.
pack_logged() {
  fresh_run "$1"
  (cd "$work/run" && exec "$2" </dev/null >/dev/null 2>"$work/console") ||
    { echo "$2 failed on $1" >&2; exit 1; }
}

# This build's pair and console stream against the reference build's.
compare_reference() {
  pack_logged "$1" "$reference"
  mv "$work/run/MSGS" "$work/reference" && mv "$work/console" "$work/reference/console"
  pack_logged "$1" "$packer"
  for file in MSGBASE.QVL MSG.TXT; do
    cmp -s "$work/run/MSGS/$file" "$work/reference/$file" ||
      { echo "$file of $1 differs from the reference build's" >&2; exit 1; }
  done
  cmp -s "$work/console" "$work/reference/console" ||
    { echo "the console stream of $1 differs from the reference build's" >&2; exit 1; }
  rm -rf "$work/reference" "$work/console"
}

# Prints the copy floor's time in microseconds for board $1.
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
  "60000x1000ch oneline 60000 1000"
  # 200,000 kept (every third deleted), none with a line
  "300000-no-lines scattered 300000 60000 0"
  # growth with the records: 99 % deleted, the kept ones anywhere in 30,000
  # lines, or in record order; 8M with at most one line a message, so that
  # the kept lines stay within 65535
  "1M-records sparse 1000000 30000 10 3"
  "1M-in-order sparse 1000000 30000 10 3 inorder"
  "2M-records sparse 2000000 30000 10 3"
  "2M-in-order sparse 2000000 30000 10 3 inorder"
  "4M-records sparse 4000000 30000 10 3"
  "4M-in-order sparse 4000000 30000 10 3 inorder"
  "8M-records sparse 8000000 30000 10 1"
  "8M-in-order sparse 8000000 30000 10 1 inorder"
  # growth with the text's bytes: the same 20,000 one-line messages, longer lines
  "20000x1000ch oneline 20000 1000"
  "20000x2000ch oneline 20000 2000"
  "20000x4000ch oneline 20000 4000"
)

"$generator" "$work/empty" sequential 0 0 >/dev/null
baseline=$(peak_kib "$work/empty")
: >"$work/calls"

printf '%-19s %7s %8s %8s %5s %5s %5s %8s %6s %7s %8s %5s %8s %8s %5s %8s %8s %5s %5s\n' \
  board "in MiB" "pack ms" "dur. ms" ratio min max "copy ms" /copy "us/MiB" "pty ms" "/null" "tty KiB" \
  "check ms" "/pack" "above KiB" "bound KiB" /ref cpu
for entry in "${boards[@]}"; do
  read -r name kind args <<<"$entry"
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
  board=$work/$name
  read -r _lines reached < <("$generator" "$board" "$kind" $args)
  input=$(( $(stat -c %s "$board/MSGS/MSGBASE.QVL") + $(stat -c %s "$board/MSGS/MSG.TXT") ))
  [ -n "$reference" ] && compare_reference "$board"
  # The packed pair the copy floor copies and every run is compared with:
  # one run of the packer, not timed.
  fresh_run "$board" && run_packer
  rm -rf "$work/packed" && mv "$work/run/MSGS" "$work/packed"
  sync
  : >"$work/times"
  for ((r = 0; r < runs; r++)); do
    echo "$(time_packer "$board") $(time_durable "$board") $(time_floor "$board")" \
      "$(time_pty "$board") $(time_pty "$board" --null) $(time_check "$board")" \
      "$([ -n "$reference" ] && time_packer "$board" "$reference" || echo 0)" \
      "$([ -n "$cpu_ref" ] && echo "$(cpu_packer "$board" "$packer") $(cpu_packer "$board" "$reference")" || echo 0 0)" \
      >>"$work/times"
  done
  # columns: packer, durable floor, copy floor, pty, tty bytes, pty_run --null, its 0 bytes, check,
  # the reference build's packer (0 without one), CPU of this build's and the reference's (0 0)
  column() { awk -v c="$1" '{ print $c }' "$work/times" | median; }
  packer_us=$(column 1)
  awk '{ printf "%.4f\n", $1 / $2 }' "$work/times" | sort -g >"$work/ratios"
  ratio=$(median <"$work/ratios")
  copy_ratio=$(awk '{ printf "%.4f\n", $1 / $3 }' "$work/times" | median)
  pty_ratio=$(awk '{ printf "%.4f\n", $4 / $6 }' "$work/times" | median)
  check_ratio=$(awk '{ printf "%.4f\n", $8 / $1 }' "$work/times" | median)
  ref_ratio=-
  [ -n "$reference" ] && ref_ratio=$(awk '{ printf "%.2f\n", $1 / $9 }' "$work/times" | median)
  cpu_ratio=-
  [ -n "$cpu_ref" ] && cpu_ratio=$(awk '{ printf "%.2f\n", $10 / $11 }' "$work/times" | median)
  peak=$(peak_kib "$board")
  printf '%-19s %7.1f %8.1f %8.1f %5.2f %5.2f %5.2f %8.1f %6.2f %7.0f %8.1f %5.2f %8.1f %8.1f %5.2f %8d %8d %5s %5s\n' "$name" \
    "$(bc -l <<<"$input / 1048576")" "$(bc -l <<<"$packer_us / 1000")" "$(bc -l <<<"$(column 2) / 1000")" \
    "$ratio" "$(head -n 1 "$work/ratios")" "$(tail -n 1 "$work/ratios")" \
    "$(bc -l <<<"$(column 3) / 1000")" "$copy_ratio" \
    "$(bc -l <<<"$packer_us * 1048576 / $input")" \
    "$(bc -l <<<"$(column 4) / 1000")" "$pty_ratio" "$(bc -l <<<"$(column 5) / 1024")" \
    "$(bc -l <<<"$(column 8) / 1000")" "$check_ratio" \
    $((peak - baseline)) $(( (2 * 1048576 + reached) / 1024 )) "$ref_ratio" "$cpu_ratio"
  if command -v strace >/dev/null; then
    read -r floor_calls floor_fsyncs _ < <(count_calls "$durable" MSGS)
    echo "$name $(count_calls "$packer") $floor_calls $floor_fsyncs" >>"$work/calls"
  fi
  rm -rf "$board" "$work/packed" "$work/run" "$work/copy"
done
echo "ratio, min, max: packer / durable floor round by round; /copy: packer / copy floor; /null: pty ms" \
  "against the same pack through pty_run with the console on /dev/null; /pack: check ms / pack ms;" \
  "above KiB: peak resident memory above the ${baseline} KiB of a run on an empty base;" \
  "/ref: packer / the reference build's packer round by round; cpu: the same for their CPU time"
[ -s "$work/calls" ] || exit 0
echo
# syscall_steps.awk's columns: calls, fsyncs, then process console record
# config lock recover damage preflight replace pass pair; then the floor's.
printf '%-19s %6s %6s %6s %6s | %7s %6s %6s %7s %6s %9s %6s %6s %6s %7s %7s\n' \
  board calls fsyncs floor fsyncs process config lock recover pair preflight record damage \
  pass replace console
awk '{ printf "%-19s %6d %6d %6d %6d | %7d %6d %6d %7d %6d %9d %6d %6d %6d %7d %7d\n",
       $1, $2, $3, $15, $16, $4, $7, $8, $9, $14, $11, $6, $10, $13, $12, $5 }' "$work/calls"
echo "calls, fsyncs: one pack's system calls and fsyncs; floor: the durable floor's; then the pack's calls" \
  "by step: the process's own (loader, options, signals, exit), the configuration, the board's locks," \
  "recovery's looks, finding the pair, the pre-flight, the replacement's record (written, removed)," \
  "the damage look, the pass (opening, copy loop, new pair made durable), the replacement, the console"
