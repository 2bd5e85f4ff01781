// The door's life cycle: finding the node and its drop file, taking the
// caller's port, rate, time and colours from it, keeping the caller's
// time, the fatal start-up report, and the orderly stop at EXIT.
#pragma once

#include <cstdint>

#include "platform/counted_string.h"

extern uint8_t ComPort;         // the drop file's port; 0 is local mode
extern int32_t PortRate;        // the drop file's port rate
extern int16_t MinutesAllowed;  // the drop file's minutes left
extern int16_t StartHour;       // the time of day the door started
extern int16_t StartMinute;

// The node number from the command line (/N5, -n5, /N:5); 1 when none.
int16_t ParseNodeOption();
// Prepares the call, or ends the program with a fatal error.
void DoorStart(int16_t node);
// Minutes the caller has left now.
int16_t MinutesLeft();
// Writes the minutes left back and lets go of the drop file and the port.
void DoorStop();
// Reports on the local console only and ends the program with exit code 99.
[[noreturn]] void FatalError(const CountedString& message);

// Back to the start state.
void LifecycleReset();
