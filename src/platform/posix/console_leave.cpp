// The sysop's terminal given back as it was: at every ordinary way out, in
// a crash signal's handler, and while the door is stopped (SIGTSTP). What
// the door last showed, a fatal-error report above all, is left readable.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/pc/text_video.h"
#include "platform/posix/console_internal.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/host_calls.h"
#include "platform/posix/host_io.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace console {

// xterm sends Alt and a letter as the letter with its eighth bit set unless
// told otherwise (its metaSendsEscape resource, off by default): the sysop's
// Alt-H would come as "è" and be typed into the chat. Terminals that do not
// know the mode ignore it; those that send ESC and the letter anyway are
// left as they were. The mode is saved (XTSAVE) before it is set and
// restored (XTRESTORE) at the end, so a sysop who has it on keeps it on.
const char kAltKeysOn[] = "\x1b[?1036s\x1b[?1036h";
const char kAltKeysAgain[] = "\x1b[?1036h";
const char kAltKeysBack[] = "\x1b[?1036r";

namespace {

constexpr size_t kRowBytes = pc::TextVideo::kWidth * 4 + 1;

// Row y of the video in `glyphs` with its trailing blanks dropped, into
// `out` (room for kRowBytes). Async-signal-safe.
size_t RowText(int y, const Glyphs& glyphs, char* out) {
  int last = 0;
  for (int x = 1; x <= pc::TextVideo::kWidth; ++x) {
    uint8_t c = pc::Video.At(x, y).ch;
    if (c != ' ' && c != 0 && c != 255) last = x;
  }
  size_t n = 0;
  for (int x = 1; x <= last; ++x) {
    uint8_t c = pc::Video.At(x, y).ch;
    for (uint8_t i = 0; i < glyphs.length[c]; ++i) out[n++] = glyphs.bytes[c][i];
  }
  out[n++] = '\n';
  return n;
}

bool RowHoldsText(int y) {
  char buf[kRowBytes];
  return RowText(y, Utf8(), buf) > 1;
}

void Write(const char* text) {
  WriteWhole(STDOUT_FILENO, text, std::strlen(text));
}

// --- While stopped ---------------------------------------------------------
// SIGTSTP (the door's own terminal sends none: its keys are raw) puts the
// terminal back before the door stops and takes it again when it goes on.
// ncurses, when it drives the terminal, has a stop handler of its own, which
// gives its modes and screen back: this one comes before it for the keys'
// mode and calls it. The VT driver has none: the restore a crash would
// write, and the saved modes, go back here; SIGCONT draws the screen again.
struct sigaction stop_before {};
bool stop_handler_set = false;

// Stops the process as SIGTSTP does by default, here and now.
void StopHere() {
  struct sigaction mine {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // stopped here until SIGCONT
  sigprocmask(SIG_BLOCK, &tstp, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
}

void OnStop(int sig) {
  const int saved_errno = errno;
  const OnTerminal* t = on_terminal.get();
  const bool ours = Drawing() && t != nullptr;
  if (stop_before.sa_handler == SIG_IGN) {
    errno = saved_errno;
    return;
  }
  if (stop_before.sa_handler != SIG_DFL) {
    if (ours && t->alt_mode_set) Write(kAltKeysBack);
    if (stop_before.sa_flags & SA_SIGINFO) {
      stop_before.sa_sigaction(sig, nullptr, nullptr);
    } else {
      stop_before.sa_handler(sig);
    }
  } else {
    if (ours) t->restore.Apply(STDIN_FILENO, STDOUT_FILENO);
    StopHere();
    // Not stopped at all (a process group that no shell watches is not),
    // the terminal is the door's again as after a stop: SIGCONT's handler
    // has the next wait take it.
    if (ours) raise(SIGCONT);
  }
  if (ours && t->alt_mode_set) Write(kAltKeysAgain);
  errno = saved_errno;
}

}  // namespace

const Glyphs& Utf8() {
  // Made when first needed (a headless door needs it only for a fatal-error
  // report), and before a crash signal can ask for it on a terminal.
  static const Glyphs* glyphs = new Glyphs(Utf8Glyphs());
  return *glyphs;
}

void WriteScreen(int fd, const Glyphs& glyphs, bool only_text) {
  int last = 0;
  for (int y = 1; y <= pc::TextVideo::kHeight; ++y)
    if (RowHoldsText(y)) last = y;
  char buf[kRowBytes];
  for (int y = 1; y <= last; ++y) {
    if (only_text && !RowHoldsText(y)) continue;
    WriteWhole(fd, buf, RowText(y, glyphs, buf));
  }
}

void ScreenRestore::Apply(int in_fd, int out_fd) const {
  WriteWhole(out_fd, sequence, sequence_len);
  if (have_saved) tcsetattr(in_fd, TCSANOW, &saved);
}

void ScreenRestore::SetSequence(const std::string& s, bool alt_keys_back) {
  const std::string all = alt_keys_back ? s + kAltKeysBack : s;
  sequence_len = all.size() <= sizeof sequence ? all.size() : 0;
  std::memcpy(sequence, all.data(), sequence_len);
}

void HoldTerminalModes(bool alt_keys) {
  OnTerminal& t = *on_terminal;
  if (alt_keys) {
    StallGuard guard;
    t.alt_mode_set = WriteWhole(STDOUT_FILENO, kAltKeysOn, sizeof kAltKeysOn - 1);
  }
  t.restore.SetSequence(terminal->LeaveSequence(), t.alt_mode_set);
  if (stop_handler_set) return;
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  stop_handler_set = sigaction(SIGTSTP, &sa, &stop_before) == 0;
}

void ReleaseStopHandler() {
  if (!stop_handler_set) return;
  sigaction(SIGTSTP, &stop_before, nullptr);
  stop_handler_set = false;
}

void CrashRestore() {
  if (!Drawing()) return;
  left = true;
  on_terminal->restore.Apply(STDIN_FILENO, STDOUT_FILENO);
  WriteScreen(STDOUT_FILENO, on_terminal->shown, false);
}

}  // namespace console

using namespace console;

void ConsoleLeave(uint8_t code) {
  if (left) return;
  left = true;
  if (mode == Mode::kTerminal) {
    UnwatchFd(STDIN_FILENO);
    const std::string size_note = SizeNote();  // asked before the driver lets go
    StallGuard guard;
    ReleaseStopHandler();
    terminal->End();
    std::fflush(stdout);
    if (on_terminal->alt_mode_set) Write(kAltKeysBack);
    // The door's screen is gone (ncurses leaves the alternate screen): the
    // last screen is put on the normal one so that it, a fatal-error report
    // above all, stays.
    WriteScreen(STDOUT_FILENO, on_terminal->shown, false);
    std::fputs(size_note.c_str(), stderr);
    std::fputs(fallback_note.c_str(), stderr);
  } else if (code == 99) {
    // Headless, a fatal-error report goes to standard error: 99 is the exit
    // code of the door's fatal error, whose report is what the screen holds.
    WriteScreen(STDERR_FILENO, Utf8(), true);
  }
  std::fflush(stderr);
}

}  // namespace posix
