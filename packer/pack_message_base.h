#pragma once
// PackMessageBase: the whole run of qvlmsgpack. Drops the deleted messages of
// MSGBASE.QVL, renumbers the kept ones from 1, rebuilds MSG.TXT with only
// their lines and replaces the pair in MessageDir (from CONFIG.QVL). Never
// returns: status 0 when done, 1 or 2 for a missing base file, the fatal I/O
// report's code for a failing step, 255 after a break. `options` as
// ParseOptions found them (the run leaves --check, --help and --version to
// its caller).

#include "packer/options.h"

[[noreturn]] void PackMessageBase(const PackerOptions& options);
