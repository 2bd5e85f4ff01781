// The call log: who called on this node, when, and how the call ended, one
// line an event, handed to the host's log (LogAppend), which stamps the time
// and keeps the lines or, by default, none.
//
//   node=3 start name="Anna Berg" port=COM1 rate=38400 minutes=60
//   node=3 write-back-failed reason="rename: Permission denied"
//   node=3 end exit minutes=38
//
// The end line is written on the way out, whichever it is: the door notes
// its reason before it halts, and a way out that starts in the host
// (Ctrl-Break, SIGHUP, SIGTERM) is read from the host's own cause.
#pragma once

#include <cstdint>
#include <string>

#include "platform/counted_string.h"

// Why the door ends.
enum class DoorEnd : uint8_t {
  kNone,         // no reason of the door's own: the host's cause is taken
  kExit,         // the caller typed EXIT
  kTimeUp,       // the caller's minutes are used up
  kInactivity,   // too long without a key
  kCarrierLost,  // the caller's line dropped its carrier
  kHangUp,       // the sysop hung the caller up
  kFatalError,   // the door could not start
};

// Once the node is known: every line names `node`; an end line at every way
// out from now on, and the line a crash leaves. Opening again names another
// node.
void DoorLogOpen(const CountedString& node);
// The call's start: the caller's name as given, the port (0: local), the
// port rate and the minutes left.
void DoorLogStart(const CountedString& name, uint8_t port, int32_t rate, int16_t minutes);
// Notes why the door is about to end; `detail` is the minutes left for kExit
// and the message for kFatalError. The first reason noted stays.
void DoorLogEnding(DoorEnd why, const CountedString& detail = CountedString());
// A write-back of the drop file that failed, with the host's reason.
void DoorLogWriteBackFailed();

// A text as the log quotes it: in double quotes, with `"` and `\` escaped
// by a backslash and control bytes (0..31, 127) as \xNN, so that no text
// can end a line or a value early. Other bytes stay code page 437.
std::string DoorLogQuoted(const CountedString& s);

// Back to the start state: no reason noted, no end line due.
void DoorLogReset();
