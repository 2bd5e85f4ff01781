// Stands where the door would on a real machine: opens COM n through the
// door's own UART driver at the given rate, greets, echoes every byte the
// caller sends, and ends with exit code 0 once the carrier is gone.
//   lineprobe [PORT [RATE]]   (COM 1 at 38400 unless given)
#include <cstdlib>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/posix/start.h"
#include "serial/uart.h"

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 1;
  int rate = argc > 2 ? std::atoi(argv[2]) : 38400;
  posix::StartPosixPc(argc, argv);
  ConsoleInit();
  if (port < 1 || port > 4 || rate < 1 || rate > 65535 ||
      !OpenPort(static_cast<uint16_t>(port), static_cast<uint16_t>(rate))) {
    ExitProgram(99);
  }
  AddExitProc(ClosePort);
  for (const char* p = "lineprobe ready \x84\r\n"; *p != '\0'; ++p)
    PortSend(static_cast<uint8_t>(*p));
  for (;;) {
    if (!CarrierDetect()) ExitProgram(0);
    while (PortCharReady()) PortSend(PortReadChar());
    DosIdle();
  }
}
