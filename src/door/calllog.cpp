#include "door/calllog.h"

#include "door/strings.h"
#include "platform/dos.h"

namespace {

CountedString node_text;  // the node as every line names it
DoorEnd end_reason = DoorEnd::kNone;
CountedString end_detail;
bool opened = false;
bool exit_proc_added = false;

std::string NodeField() {
  return "node=" + node_text.Str() + " ";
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

void DoorLogOpen(const CountedString& node) {
  node_text = node;
  opened = true;
  if (!exit_proc_added) {
    AddExitProc(WriteEndLine);
    exit_proc_added = true;
  }
  LogCrashText(NodeField() + "end crash signal=");
}

void DoorLogStart(const CountedString& name, uint8_t port, int32_t rate, int16_t minutes) {
  const std::string port_text = port == 0 ? "local" : "COM" + LongText(port);
  LogAppend(NodeField() + "start name=" + DoorLogQuoted(name) + " port=" + port_text +
            " rate=" + LongText(rate) + " minutes=" + LongText(minutes));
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
  node_text.Clear();
  end_reason = DoorEnd::kNone;
  end_detail.Clear();
  opened = false;
  exit_proc_added = false;
}
