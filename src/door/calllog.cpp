#include "door/calllog.h"

#include "door/dropfile.h"
#include "door/lifecycle.h"
#include "door/strings.h"
#include "platform/dos.h"

namespace {

DoorEnd end_reason = DoorEnd::kNone;
CountedString end_detail;
bool opened = false;
bool exit_proc_added = false;

std::string NodeField() {
  return "node=" + NodeStr.Str() + " ";
}

std::string LongText(int32_t v) {
  return LongToStr(v).Str();
}

// The end as the line says it. A carrier the host cut because of a signal
// is the signal's doing.
std::string EndText() {
  const HostEnd host = HostEndCause();
  switch (end_reason) {
    case DoorEnd::kExit:
      return "exit minutes=" + end_detail.Str();
    case DoorEnd::kTimeUp:
      return "time-up";
    case DoorEnd::kInactivity:
      return "inactivity";
    case DoorEnd::kHangUp:
      return "hangup";
    case DoorEnd::kFatalError:
      return "fatal message=" + DoorLogQuoted(end_detail);
    case DoorEnd::kCarrierLost:
    case DoorEnd::kNone:
      break;
  }
  switch (host) {
    case HostEnd::kHangup:
      return "sighup";
    case HostEnd::kTerminate:
      return "sigterm";
    case HostEnd::kCtrlBreak:
      if (end_reason == DoorEnd::kNone) return "ctrl-break";
      break;
    case HostEnd::kNone:
      break;
  }
  return end_reason == DoorEnd::kCarrierLost ? "carrier-lost" : "unknown";
}

void WriteEndLine() {
  if (!opened) return;
  opened = false;  // one end line, however the exit procedures run
  LogAppend(NodeField() + "end " + EndText());
}

}  // namespace

void DoorLogOpen() {
  opened = true;
  if (!exit_proc_added) {
    AddExitProc(WriteEndLine);
    exit_proc_added = true;
  }
  LogCrashText(NodeField() + "end crash signal=");
}

void DoorLogStart() {
  const std::string port = ComPort == 0 ? "local" : "COM" + LongText(ComPort);
  LogAppend(NodeField() + "start name=" + DoorLogQuoted(GetDropLine(10)) + " port=" + port +
            " rate=" + LongText(PortRate) + " minutes=" + LongText(MinutesLeft()));
}

void DoorLogEnding(DoorEnd why, const CountedString& detail) {
  if (end_reason != DoorEnd::kNone) return;
  end_reason = why;
  end_detail = detail;
}

void DoorLogWriteBackFailed() {
  LogAppend(NodeField() + "write-back-failed reason=" + DoorLogQuoted(TextError()));
}

std::string DoorLogQuoted(const CountedString& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (uint8_t i = 0; i < s.Length(); ++i) {
    const uint8_t c = s[i];
    if (c < 32 || c == 127) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void DoorLogReset() {
  end_reason = DoorEnd::kNone;
  end_detail.Clear();
  opened = false;
  exit_proc_added = false;
}
