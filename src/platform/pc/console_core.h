// What both back-ends share of the console: the video memory, the BIOS key
// buffer, Ctrl-Break, and the hooks through which a back-end takes part.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos.h"

namespace pc {

// --- Implemented by each back-end ---
// Takes in whatever the host has for the machine (keys, signals, line bytes)
// without blocking.
void BackendPoll();
// Blocks until a key or line byte may have arrived, or a short while has
// passed; used by a key read that has nothing to return yet.
void BackendWaitForInput();
void BackendBeep();
void BackendCursorShape(uint8_t start, uint8_t end);
// Whether the sysop's screen has a row below the 80 x 25 one, where the
// status line is shown unless the sysop hid it.
bool BackendStatusRow();

// --- Shared ---
// Sets the attribute from the cell under the cursor, blink cleared.
void ConsoleInitCore();

// The BIOS keyboard buffer; a full buffer drops further keys, as the BIOS
// does.
void PushKey(uint8_t c);
// An extended key: 0 then its scan code, as one entry pair.
void PushExtendedKey(uint8_t scan);
bool KeyWaiting();
// Free byte slots: an extended key takes two.
int KeyRoom();
uint8_t PopKey();
void ClearKeys();

// The status line as the door last gave it, and a count that moves
// whenever it or whether it is shown changes.
const std::string& StatusText();
uint64_t StatusGeneration();

// Ctrl-Break at the local keyboard. Safe to call from a signal handler.
void RequestBreak();
// At every key read and screen write: when Ctrl-Break is pending, empties
// the key buffer, shows ^C and a line end, and ends the program with 255.
void CheckBreak();

// The host's own reason to end the program or the call, for HostEndCause;
// the first one noted stays. Safe to call from a signal handler.
void NoteHostEnd(HostEnd cause);

// Runs the exit procedures, the last added first; each runs once.
void RunExitProcs();
// Forgets every exit procedure, the pending Ctrl-Break and the host's reason
// to end (a fresh machine).
void ResetCore();

// An instruction boundary of the emulated processor: pending hardware
// interrupts are delivered here. Every platform call passes through one.
void Boundary();

}  // namespace pc
