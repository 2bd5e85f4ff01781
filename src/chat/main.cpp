// The door program on a POSIX machine.
#include "chat/chat.h"
#include "platform/posix/dos_posix.h"

int main(int argc, char** argv) {
  posix::SetArgs(argc, argv);
  VuffelMain();
}
