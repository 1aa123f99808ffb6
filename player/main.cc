// qvlplay: plays a .MUS tune. Usage: qvlplay NAME (without ".MUS"); a
// command line without a name, or with an unknown option, gets the usage line.

#include "common/console.h"
#include "common/failure_reason.h"
#include "common/host.h"
#include "common/out_of_memory.h"
#include "common/process.h"
#include "common/program_info.h"
#include "player/play_tune.h"
#include "player/player_steps.h"
#include "player/usage.h"

int main(int argc, char** argv) {
  SetHost(Host::Real());
  EndOnOutOfMemory();
  if (int status = AnswerInfoOption(Program::kPlayer, kPlayerHelp, argc, argv);
      status != kNoInfoOption) {
    return status;
  }
  if (int status = RefuseUsage(argc, argv)) return status;
  InstallFailureReasons("qvlplay", PlayerStepDoing);  // first: its line comes after everything
  OpenConsole();
  InstallBreakHandlers();
  PlayTune(argc, argv);
}
