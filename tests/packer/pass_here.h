#pragma once
// A pack's steps in the test's own process, where no step ends it: the look
// and the pass over a board, through a host of the test's, with the
// statuses they return. No lock is taken (a lock lasts as long as the
// process) and nothing is recovered; the console goes to standard error.

#include <unistd.h>

#include <string>

#include "common/config.h"
#include "common/host.h"
#include "common/status.h"
#include "packer/board.h"
#include "packer/options.h"
#include "packer/pack_pass.h"
#include "packer/pack_run.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

struct PassHere {
  bool found = false;  // the pair is there to be looked at
  Status looked, packed;
  PassResult pass;
};

inline PassHere PackHere(const TestBoard& board, Host& host, const PackerOptions& options = {}) {
  PassHere here;
  char previous[4096];
  if (!getcwd(previous, sizeof previous) || chdir(board.root.path().c_str()) != 0) return here;
  ResetProcessStateForTest();
  SetHost(&host);
  LoadConfiguration();
  {
    PackRun run(options, ConfiguredBoardNames());
    here.found = run.FindPair();
    if (here.found) here.looked = run.Look();
    if (here.found && here.looked.ok()) here.packed = run.Pack(&here.pass);
  }  // the run's working files go with it
  ResetProcessStateForTest();
  if (chdir(previous) != 0) here.found = false;
  return here;
}
