// One function per measure of the table; each prints its rows beside the
// baselines it runs with. main.cpp runs them in order.
#pragma once

#include "harness.h"

namespace bench {

// Start-up to the first byte beside `true`; returns `true`'s median in ms.
double MeasureStartup(int starts);
// Start-up to the first byte with the home (a path, as a host gives it)
// in a folder of `entries` entries, beside the home in a small folder.
void MeasureBusyHome(int starts, int entries);
// The opening screen's write calls and empty reads, under strace.
void MeasureOpeningCalls();
// Processor time of `door` waiting for a key over `idle_s` seconds, beside
// a busy loop and a 55-ms poll loop.
void MeasureIdle(Program& door, int idle_s);
// Processor time a wake-up of `count` waiting doors on a stdio line,
// beside as many bare loops that sleep a second at a time in poll.
void MeasureWakeups(int count, int seconds);
// Key echo: the door and the echo baseline by turns.
void MeasureEcho(Program& door, Program& echo, int keys);
// A paste into the door against the line's rate.
void MeasurePaste(Program& door);
// The pace of the dog's typing over at least `intervals` steps.
void MeasurePace(Program& door, int intervals);
// The door's memory after all of the above, beside the echo baseline's.
void MeasureDoorMemory(Program& door, Program& echo);
// Separate starts of one door beside one echo baseline; gives the echo
// baseline's median VmHWM and PSS for later rows.
void MeasureFootprints(int starts, long* echo_hwm_kib, long* echo_pss_kib);
// The door drawing the sysop's screen, with ncurses and with the VT100
// driver.
void MeasureScreen(int starts, int idle_s, double true_ms, long echo_hwm_kib, long echo_pss_kib);
// Many doors at once beside as many 55-ms poll loops.
void MeasureNodes(int nodes, int node_keys, int node_idle_s);
// As many WebSocket callers at once through systemd-socket-activate (a door
// a connection, as the systemd units run it), idle, beside as many doors on
// stdio.
void MeasureService(int callers, int keys, int idle_s);

}  // namespace bench
