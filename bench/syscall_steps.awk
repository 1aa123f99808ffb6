# Counts the system calls of one packer run by the step that made them, from
# `strace -f -k` output (each call followed by its stack, innermost frame
# first). Prints one line: the total, the fsyncs, then the calls of each step
# in the order of `steps` below.
#
# A call belongs to the first step in this list whose function is anywhere on
# its stack; one on none (the loader, the options, the exit) is the process's.
# The record is its writing (WriteJournal) and its removal: the unlink of the
# record file and what the replacement does after it. "pair" is the rest of the
# run's own steps: finding the pair and looking that both files are there.

BEGIN {
  n = split("console:ShowStep|ShowTurns|ClearScreen|SpeakUpConsole|OpenConsole " \
            "record:WriteJournal " \
            "config:LoadConfiguration|ConfiguredBoardNames " \
            "lock:LockBoard " \
            "recover:RecoverInterruptedReplacement|CheckLinkOwners|RecoverBoard " \
            "damage:FindTextDamage " \
            "preflight:FindPreflightProblems|PreflightInputFor|BackupNamesFree " \
            "replace:ReplaceMessageBase|GiveOldOwnership " \
            "pass:PackOnce|OpenPass|CopyKeptMessages " \
            "pair:PackMessageBase", rules, " ")
  for (i = 1; i <= n; i++) {
    split(rules[i], parts, ":")
    name[i] = parts[1]
    pattern[i] = "(" parts[2] ")\\("
  }
  steps = n
}

function finish(   i, step) {
  if (call == "") return
  step = "process"
  for (i = 1; i <= steps; i++) {
    if (stack ~ pattern[i]) { step = name[i]; break }
  }
  # The looks at the hidden names before the pass are recovery's.
  if (step == "pair" && call ~ /\.(new|old|jnl)"/) step = "recover"
  # The record's removal, and what makes it durable, end the replacement.
  if (step == "replace" && call ~ /^unlink.*\.jnl"/) record_removed = 1
  if (step == "replace" && record_removed) step = "record"
  count[step]++
  total++
  if (call ~ /^fsync\(/) fsyncs++
  call = ""
  stack = ""
}

/^ > / { stack = stack " " $0; next }
/^[0-9]+ +(\+\+\+|---)/ { next }
/^[0-9]+ / { finish(); call = $0; sub(/^[0-9]+ +/, "", call); next }

END {
  finish()
  printf "%d %d %d", total, fsyncs, count["process"]
  for (i = 1; i <= steps; i++) printf " %d", count[name[i]]
  printf "\n"
}
