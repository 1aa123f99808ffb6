// qvlplay: plays a .MUS tune. Usage: qvlplay NAME (without ".MUS").

#include "common/console.h"
#include "common/process.h"
#include "player/play_tune.h"

int main(int argc, char** argv) {
  OpenConsole();
  InstallBreakHandlers();
  PlayTune(argc, argv);
}
