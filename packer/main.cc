// qvlmsgpack: packs the message base of the board in the working directory.

#include "common/console.h"
#include "common/process.h"
#include "common/program_info.h"
#include "packer/pack_message_base.h"

int main(int argc, char** argv) {
  if (int status = AnswerInfoOption(Program::kPacker, argc, argv); status != kNoInfoOption) {
    return status;
  }
  OpenConsole();
  InstallBreakHandlers();
  PackMessageBase();
}
