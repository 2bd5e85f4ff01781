// A PC with its text video and nothing else, for tools that show what the
// local screen draws: the video memory is kept and never drawn, no key ever
// comes, nothing sounds and no line is attached to the serial ports.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/console_core.h"

namespace pc {

void BackendPoll() {}

// Nobody types at this machine: a key read waits, a timer tick at a time,
// as it would at a PC whose keyboard is left alone.
void BackendWaitForInput() {
  std::this_thread::sleep_for(std::chrono::milliseconds(55));
}

void BackendBeep() {}
void BackendCursorShape(uint8_t, uint8_t) {}
bool BackendStatusRow() {
  return false;
}

}  // namespace pc

std::string ConsoleLineName(uint8_t) {
  return "";
}
// The video memory is kept for the tool that shows it.
bool ConsoleHasScreen() {
  return true;
}

void ExitProgram(uint8_t code) {
  pc::RunExitProcs();
  std::exit(code);
}
