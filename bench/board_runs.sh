# What the packer's benchmarks share; sourced, with $work set to their
# scratch directory.

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# A fresh board in $work/run: hard links to board $1's files, which no run
# writes (a pack replaces the names, a check writes nothing), so no copy
# costs disk time.
fresh_run() {
  rm -rf "$work/run" && mkdir -p "$work/run/MSGS"
  ln "$1/CONFIG.QVL" "$work/run/" && ln "$1/MSGS/MSGBASE.QVL" "$1/MSGS/MSG.TXT" "$work/run/MSGS/"
}
