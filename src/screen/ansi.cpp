// Placeholder until the interpreter lands: shows every byte as it is.
#include "screen/ansi.h"

#include "platform/console.h"

void LocalScreenChar(uint8_t c) { ConsoleWrite(c); }
void AnsiReset() {}
void AnsiPowerOn() {}
