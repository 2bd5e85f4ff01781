// Starts the door as the program does, then stops it at once as EXIT
// would: the drop file is read, the minutes left are written back, and the
// program ends with the door's own exit code.
#include "chat/chat.h"
#include "door/input.h"
#include "door/lifecycle.h"
#include "platform/posix/start.h"

int main(int argc, char** argv) {
  posix::StartPosixPc(argc, argv);
  VuffelPowerOn();
  DoorInit();
  DoorStart(ParseNodeOption());
  DoorStop();
  DoorHalt(0);
}
