// qvlmsgpack: packs the message base of the board in the working directory.

#include "common/console.h"
#include "common/process.h"
#include "packer/pack_message_base.h"

int main() {
  OpenConsole();
  InstallBreakHandlers();
  PackMessageBase();
}
