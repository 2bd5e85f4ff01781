// The door program on a POSIX machine.
//
// --help and --version, each as the only argument, are answered here, before
// anything of the door runs: they are the host program's matter. Beside
// other arguments they are ordinary words, so `--help /N2` is an ordinary
// call. So no drop file is read, no terminal mode changes and no port opens
// for them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "chat/chat.h"
#include "door/lifecycle.h"
#include "platform/posix/start.h"

namespace {

constexpr char kHelp[] =
    "usage: vuffel [/N<node>] [--OPTION=VALUE]... [--no-screen]\n"
    "       vuffel --help | --version\n"
    "\n"
    "Vuffel, a BBS door: the caller chats with a dog. The BBS starts it once per\n"
    "call; it reads <home>/NODE<node>/DOOR.SYS and, when the caller types EXIT,\n"
    "writes the minutes left back.\n"
    "\n"
    "  /N<node>, -n<node>, /N:<node>   the node, 1 to 999 (default 1; any other\n"
    "                                  argument of this form ends the door with 99)\n"
    "  --home=DIR                      as VIRVELIN below\n"
    "  --com1=LINE .. --com4=LINE      as VUFFEL_COM1..4\n"
    "  --dropfile=PATH                 as VUFFEL_DROPFILE\n"
    "  --log=PATH                      as VUFFEL_LOG\n"
    "  --caller=NAME                   as VUFFEL_CALLER\n"
    "  --minutes=N                     as VUFFEL_MINUTES\n"
    "  --drive-X=DIR                   as VUFFEL_DRIVE_X\n"
    "  --no-screen                     as VUFFEL_SCREEN=off\n"
    "An option wins over its variable; its value is in the same word, after =.\n"
    "An unknown or malformed option ends the door with 99 before it starts.\n"
    "\n"
    "environment:\n"
    "  VIRVELIN          the BBS home directory (a path, or a drive such as C:\\)\n"
    "  VUFFEL_COM1..4    the line behind COM1..COM4 (DOOR.SYS line 1 names the port;\n"
    "                    COM0: is local mode):\n"
    "                      stdio (or unset)     the door's standard input and output\n"
    "                      /dev/ttyS0           a serial device\n"
    "                      fd:N                 an inherited, connected descriptor\n"
    "                      listen:[HOST:]PORT   waits for one TCP caller\n"
    "                      connect:HOST:PORT    connects to a BBS host that listens\n"
    "                    then, if wanted, ,telnet or ,raw (listen: is telnet unless\n"
    "                    told ,raw, the others raw) and ,utf8; or ,ws on listen: and\n"
    "                    fd: for a caller's browser (a listen: port serves its page)\n"
    "                    or ,rlogin for a caller's rlogin client\n"
    "  VUFFEL_DRIVE_X    the directory that drive X: stands for\n"
    "  VUFFEL_DROPFILE   the drop file to read instead of <home>/NODE<node>/DOOR.SYS\n"
    "  VUFFEL_CALLER     a call without a drop file: the caller's name (COM1's line,\n"
    "                    no drop file read or written back)\n"
    "  VUFFEL_MINUTES    with VUFFEL_CALLER, the caller's minutes (default 60)\n"
    "  VUFFEL_SCREEN     off: no sysop's screen, whatever standard input is\n"
    "  VUFFEL_LOG        a file to append a line to for each call's start and end\n"
    "                    (no log when unset)\n"
    "  VUFFEL_WS_ORIGINS other pages' origins that may open a ,ws line (* for any)\n"
    "\n"
    "exit codes: 0 the call ended (EXIT, time used up, inactivity, carrier lost,\n"
    "SIGHUP, SIGTERM, the sysop's hang-up), 99 a fatal start-up problem, 255\n"
    "Ctrl-Break (Ctrl-C at the sysop's keyboard).\n"
    "\n"
    "sysop's keys: Alt-H hang up, Up/Down one minute more/less, PgUp/PgDn five,\n"
    "F1 status line, F9 the keys' help.\n"
    "\n"
    "See vuffel(1).\n";

// 0 when all of `text` reached standard output, else 2 with the reason.
int Print(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "vuffel: cannot write to standard output: %s\n", std::strerror(errno));
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") return Print(kHelp);
  if (argc == 2 && std::string_view(argv[1]) == "--version")
    return Print("vuffel " VUFFEL_VERSION "\n" + TitleBanner.Str() + "\n");
  // A node option that names no node is refused before anything of the
  // door runs, as a malformed option is: no other node's drop file is read.
  for (int i = 1; i < argc; ++i) {
    const NodeArg node = ReadNodeArg(argv[i]);
    if (node.kind == NodeArg::Kind::kRefused) {
      std::fprintf(stderr, "vuffel: %s (see vuffel --help)\n", node.reason.c_str());
      return 99;
    }
  }
  posix::StartPosixPc(argc, argv);
  VuffelMain();
}
