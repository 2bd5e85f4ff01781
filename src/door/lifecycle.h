// The door's life cycle: finding the node and its drop file, taking the
// caller's port, rate, time and colours from it, keeping the caller's
// time, the fatal start-up report, and the orderly stop at EXIT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/counted_string.h"

extern uint8_t ComPort;         // the drop file's port; 0 is local mode
extern int32_t PortRate;        // the drop file's port rate
extern int16_t MinutesAllowed;  // the drop file's minutes left
extern int16_t StartHour;       // the time of day the door started
extern int16_t StartMinute;

// What one argument says as a node option (/N5, -n5, /N:5: "/" or "-",
// then N in either case, an optional ":", then the node 1 to 999).
struct NodeArg {
  enum class Kind : uint8_t { kNone, kNode, kRefused } kind = Kind::kNone;
  int16_t node = 0;    // kNode: the node
  std::string reason;  // kRefused: why it names no node
};
// An argument of the node option's form that is not a node number is
// refused: read as node 1 it would hand this caller another node's drop
// file (a host's folder, /N/srv/bbs/node2/, is no number).
NodeArg ReadNodeArg(std::string_view arg);
// The node number from the command line; the last node option wins; 1
// when none. An argument ReadNodeArg refuses is a fatal error, its reason
// shown.
int16_t ParseNodeOption();
// Prepares the call, or ends the program with a fatal error.
void DoorStart(int16_t node);
// Minutes the caller has left now.
int16_t MinutesLeft();
// Writes the minutes left back and lets go of the drop file and the port.
void DoorStop();
// Reports on the local console only and ends the program with exit code 99;
// `reason`, when given, says why on the line under the message.
[[noreturn]] void FatalError(const CountedString& message, std::string_view reason = {});

// Back to the start state.
void LifecycleReset();
