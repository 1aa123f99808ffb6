// qvlmsgpack: packs the message base of the board in the working directory,
// or with --check reports on it, changing nothing.

#include <string_view>

#include "common/console.h"
#include "common/out_of_memory.h"
#include "common/process.h"
#include "common/program_info.h"
#include "packer/check_base.h"
#include "packer/pack_message_base.h"

int main(int argc, char** argv) {
  EndOnOutOfMemory();
  if (int status = AnswerInfoOption(Program::kPacker, argc, argv); status != kNoInfoOption) {
    return status;
  }
  OpenConsole();
  InstallBreakHandlers();
  if (argc > 1 && std::string_view(argv[1]) == "--check") CheckMessageBase(false);
  PackMessageBase();
}
