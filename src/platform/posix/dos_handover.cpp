// What a host hands the door beside its ports: a drop file of its own
// naming, and the caller's connection as an open descriptor.
#include <optional>
#include <string>

#include "platform/dos.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/host_settings.h"

namespace posix {
namespace {

std::optional<int32_t> handed_over[4];  // COM1..COM4

std::string PortSettingName(int port) {
  return "VUFFEL_COM" + std::to_string(port);
}

// A value that is only line options (",telnet,utf8") names no line.
bool NamesALine(const std::optional<std::string>& text) {
  return text && !text->empty() && text->front() != ',';
}

}  // namespace

std::optional<std::string> PortLineText(int port) {
  std::optional<std::string> sysop = HostSetting(PortSettingName(port));
  if (NamesALine(sysop)) return sysop;
  const std::optional<int32_t> handle =
      port >= 1 && port <= 4 ? handed_over[port - 1] : std::optional<int32_t>();
  // Options alone apply to the line the port has without them: the one
  // handed over, else standard input and output.
  if (!handle) return sysop && !sysop->empty() ? "stdio" + *sysop : sysop;
  const std::string line = *handle < 0 ? "stdio" : "fd:" + std::to_string(*handle);
  return line + sysop.value_or("");
}

std::string PortLineOrigin(int port) {
  const std::optional<int32_t> handle =
      port >= 1 && port <= 4 ? handed_over[port - 1] : std::optional<int32_t>();
  if (!handle || NamesALine(HostSetting(PortSettingName(port)))) return PortSettingName(port);
  const std::string com = "COM" + std::to_string(port);
  if (*handle < 0) return com + " (standard input and output, as the drop file says)";
  return com + " (the drop file's handle " + std::to_string(*handle) + ")";
}

void HandOverReset() {
  for (auto& h : handed_over) h.reset();
}

}  // namespace posix

std::string HostDropFile() {
  return posix::HostSetting("VUFFEL_DROPFILE").value_or("");
}

void PortHandOver(uint8_t port, int32_t handle) {
  if (port >= 1 && port <= 4) posix::handed_over[port - 1] = handle;
}

bool PortLineNamed(uint8_t port) {
  return posix::NamesALine(posix::HostSetting(posix::PortSettingName(port)));
}
