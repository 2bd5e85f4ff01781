/* The code and data a waiting door touches at every wake-up, laid out together.
 *
 * An idle door wakes once a second, and after a second asleep every page it
 * touches costs a walk of the page tables again: on a virtual machine that
 * is most of what a wake-up costs beyond its poll. Spread over the program
 * as the linker would place it, this code touched 14 pages a wake-up;
 * together it touches 3 (bench/README.md, the wake-up row). Its data, below,
 * touched 5 of the program's own pages; together 1.
 *
 * Added to the default linker script (INSERT), for the lean program only.
 * The names are the functions' and variables' assembler names, each with
 * its clones (.part, .lto_priv, .constprop); tests/e2e/wait_path.sh fails
 * when one of them is no longer found in its section, so that a rename is
 * seen. */
SECTIONS
{
  .text.wait :
  {
    /* The chat's wait for a key: the limits, the carrier, the key. */
    *(.text._Z7RunChatv .text._Z7RunChatv.*)
    *(.text._Z9TimeCheckv .text._Z9TimeCheckv.*)
    *(.text._Z11MinutesLeftv .text._Z11MinutesLeftv.*)
    *(.text._Z9TimeOfDayv .text._Z9TimeOfDayv.*)
    *(.text._Z9BiosTicksv .text._Z9BiosTicksv.*)
    *(.text._Z13CarrierDetectv .text._Z13CarrierDetectv.*)
    /* The PC's register access and its devices' look. */
    *(.text._Z6PortInt .text._Z6PortInt.*)
    *(.text._ZN2pc8BoundaryEv .text._ZN2pc8BoundaryEv.*)
    *(.text._ZN2pc12_GLOBAL__N_111UpdateLinesEv .text._ZN2pc12_GLOBAL__N_111UpdateLinesEv.*)
    *(.text._ZN2pc10CheckBreakEv .text._ZN2pc10CheckBreakEv.*)
    *(.text._ZNK2pc8Uart825016PendingInterruptEv .text._ZNK2pc8Uart825016PendingInterruptEv.*)
    *(.text._ZNK2pc8Uart82509PinStatusEv .text._ZNK2pc8Uart82509PinStatusEv.*)
    /* The idle call and its poll. */
    *(.text._ZN5posix12_GLOBAL__N_18IdleWaitEv .text._ZN5posix12_GLOBAL__N_18IdleWaitEv.*)
    *(.text._ZN5posix11ConsoleDrawEv .text._ZN5posix11ConsoleDrawEv.*)
    *(.text._ZN5posix7console12ReadTerminalEv .text._ZN5posix7console12ReadTerminalEv.*)
    *(.text._ZN5posix12ServiceUntilElbb .text._ZN5posix12ServiceUntilElbb.*)
    *(.text._ZN5posix12_GLOBAL__N_111ActOnHangupEv .text._ZN5posix12_GLOBAL__N_111ActOnHangupEv.*)
    *(.text._ZN5posix12_GLOBAL__N_17PollSetD2Ev .text._ZN5posix12_GLOBAL__N_17PollSetD2Ev.*)
    /* The clocks. */
    *(.text._ZN5posix11MonotonicNsEv .text._ZN5posix11MonotonicNsEv.*)
    *(.text._ZN5posix6WallUsEv .text._ZN5posix6WallUsEv.*)
    *(.text._ZN5posix12_GLOBAL__N_112LocalUsInDayEP2tm .text._ZN5posix12_GLOBAL__N_112LocalUsInDayEP2tm.*)
    /* The line: flushed before the poll, looked at by the register access. */
    *(.text._ZN5posix15LinesBeforeWaitEv .text._ZN5posix15LinesBeforeWaitEv.*)
    *(.text._ZN5posix8HostLine5WriteEv .text._ZN5posix8HostLine5WriteEv.*)
    *(.text._ZN5posix8HostLine9WriteHeldEv .text._ZN5posix8HostLine9WriteHeldEv.*)
    *(.text._ZNK5posix8HostLine7SettledEv .text._ZNK5posix8HostLine7SettledEv.*)
    *(.text._ZN5posix12_GLOBAL__N_111WatchedLine4PollERN2pc8UartPinsE .text._ZN5posix12_GLOBAL__N_111WatchedLine4PollERN2pc8UartPinsE.*)
    *(.text._ZN5posix12_GLOBAL__N_111WatchedLine11UpdateWatchEv .text._ZN5posix12_GLOBAL__N_111WatchedLine11UpdateWatchEv.*)
    *(.text._ZNK5posix12_GLOBAL__N_111WatchedLine8InWantedEv .text._ZNK5posix12_GLOBAL__N_111WatchedLine8InWantedEv.*)
    *(.text._ZNK5posix12_GLOBAL__N_111WatchedLine9OutWantedEv .text._ZNK5posix12_GLOBAL__N_111WatchedLine9OutWantedEv.*)
    *(.text._ZNK5posix9LineCodec10HoldsInputEv .text._ZNK5posix9LineCodec10HoldsInputEv.*)
    *(.text._ZNK5posix9LineCodec7HeldOutEv .text._ZNK5posix9LineCodec7HeldOutEv.*)
    *(.text._ZNK5posix12_GLOBAL__N_110RawFraming7HeldOutEv .text._ZNK5posix12_GLOBAL__N_110RawFraming7HeldOutEv.*)
    *(.text._ZNK5posix12FramingStage10HoldsInputEv .text._ZNK5posix12FramingStage10HoldsInputEv.*)
    /* The callbacks between them. */
    *(.text._ZNKSt8functionIFvvEEclEv .text._ZNKSt8functionIFvvEEclEv.*)
    *(.text._ZNSt17_Function_handlerIFvvEPS0_E9_M_invokeERKSt9_Any_data .text._ZNSt17_Function_handlerIFvvEPS0_E9_M_invokeERKSt9_Any_data.*)
    *(.text._ZNSt17_Function_handlerIFvvEZN5posix12_GLOBAL__N_111WatchedLineC4*)
  }
}
INSERT BEFORE .text;

/* The variables the same wake-up reads and writes, on one page together
 * with the program's lazily bound calls (.got.plt, just before), instead of
 * spread over the five its data fills. Zero-filled ones come too: the
 * section is stored, a few hundred bytes of zeros in the file. */
SECTIONS
{
  .data.wait :
  {
    /* The chat's limits and the driver's state. */
    *(.data.LocalMode .data.LocalMode.* .data.rel.local.LocalMode .bss.LocalMode .bss.LocalMode.*)
    *(.data.MinutesAllowed .data.MinutesAllowed.* .data.rel.local.MinutesAllowed .bss.MinutesAllowed .bss.MinutesAllowed.*)
    *(.data.StartHour .data.StartHour.* .data.rel.local.StartHour .bss.StartHour .bss.StartHour.*)
    *(.data.StartMinute .data.StartMinute.* .data.rel.local.StartMinute .bss.StartMinute .bss.StartMinute.*)
    *(.data.PortLineDead .data.PortLineDead.* .data.rel.local.PortLineDead .bss.PortLineDead .bss.PortLineDead.*)
    *(.data.RxCount .data.RxCount.* .data.rel.local.RxCount .bss.RxCount .bss.RxCount.*)
    *(.data._ZN12_GLOBAL__N_111IdleHandlerE .data._ZN12_GLOBAL__N_111IdleHandlerE.* .data.rel.local._ZN12_GLOBAL__N_111IdleHandlerE .bss._ZN12_GLOBAL__N_111IdleHandlerE .bss._ZN12_GLOBAL__N_111IdleHandlerE.*)
    *(.data._ZN12_GLOBAL__N_115InactivityTimerE .data._ZN12_GLOBAL__N_115InactivityTimerE.* .data.rel.local._ZN12_GLOBAL__N_115InactivityTimerE .bss._ZN12_GLOBAL__N_115InactivityTimerE .bss._ZN12_GLOBAL__N_115InactivityTimerE.*)
    *(.data._ZN12_GLOBAL__N_116InactivityWarnedE .data._ZN12_GLOBAL__N_116InactivityWarnedE.* .data.rel.local._ZN12_GLOBAL__N_116InactivityWarnedE .bss._ZN12_GLOBAL__N_116InactivityWarnedE .bss._ZN12_GLOBAL__N_116InactivityWarnedE.*)
    *(.data._ZN12_GLOBAL__N_18PortBaseE .data._ZN12_GLOBAL__N_18PortBaseE.* .data.rel.local._ZN12_GLOBAL__N_18PortBaseE .bss._ZN12_GLOBAL__N_18PortBaseE .bss._ZN12_GLOBAL__N_18PortBaseE.*)
    /* The PC: interrupts, the UARTs and the keys. */
    *(.data._ZN2pc12_GLOBAL__N_114interrupt_flagE .data._ZN2pc12_GLOBAL__N_114interrupt_flagE.* .data.rel.local._ZN2pc12_GLOBAL__N_114interrupt_flagE .bss._ZN2pc12_GLOBAL__N_114interrupt_flagE .bss._ZN2pc12_GLOBAL__N_114interrupt_flagE.*)
    *(.data._ZN2pc12_GLOBAL__N_13picE .data._ZN2pc12_GLOBAL__N_13picE.* .data.rel.local._ZN2pc12_GLOBAL__N_13picE .bss._ZN2pc12_GLOBAL__N_13picE .bss._ZN2pc12_GLOBAL__N_13picE.*)
    *(.data._ZN2pc12_GLOBAL__N_115break_requestedE .data._ZN2pc12_GLOBAL__N_115break_requestedE.* .data.rel.local._ZN2pc12_GLOBAL__N_115break_requestedE .bss._ZN2pc12_GLOBAL__N_115break_requestedE .bss._ZN2pc12_GLOBAL__N_115break_requestedE.*)
    *(.data._ZN2pc12_GLOBAL__N_116program_activityE .data._ZN2pc12_GLOBAL__N_116program_activityE.* .data.rel.local._ZN2pc12_GLOBAL__N_116program_activityE .bss._ZN2pc12_GLOBAL__N_116program_activityE .bss._ZN2pc12_GLOBAL__N_116program_activityE.*)
    *(.data._ZN2pc12_GLOBAL__N_15uartsE .data._ZN2pc12_GLOBAL__N_15uartsE.* .data.rel.local._ZN2pc12_GLOBAL__N_15uartsE .bss._ZN2pc12_GLOBAL__N_15uartsE .bss._ZN2pc12_GLOBAL__N_15uartsE.*)
    *(.data._ZN2pc12_GLOBAL__N_17pollingE .data._ZN2pc12_GLOBAL__N_17pollingE.* .data.rel.local._ZN2pc12_GLOBAL__N_17pollingE .bss._ZN2pc12_GLOBAL__N_17pollingE .bss._ZN2pc12_GLOBAL__N_17pollingE.*)
    *(.data._ZN2pc12_GLOBAL__N_18port_tapE .data._ZN2pc12_GLOBAL__N_18port_tapE.* .data.rel.local._ZN2pc12_GLOBAL__N_18port_tapE .bss._ZN2pc12_GLOBAL__N_18port_tapE .bss._ZN2pc12_GLOBAL__N_18port_tapE.*)
    *(.data._ZN2pc12_GLOBAL__N_19key_countE .data._ZN2pc12_GLOBAL__N_19key_countE.* .data.rel.local._ZN2pc12_GLOBAL__N_19key_countE .bss._ZN2pc12_GLOBAL__N_19key_countE .bss._ZN2pc12_GLOBAL__N_19key_countE.*)
    /* The wait: its poll set, the watches, the lines, the clocks, the signals. */
    *(.data._ZN5posix12_GLOBAL__N_18poll_setE .data._ZN5posix12_GLOBAL__N_18poll_setE.* .data.rel.local._ZN5posix12_GLOBAL__N_18poll_setE .bss._ZN5posix12_GLOBAL__N_18poll_setE .bss._ZN5posix12_GLOBAL__N_18poll_setE.*)
    *(.data._ZN5posix12_GLOBAL__N_114poll_set_staleE .data._ZN5posix12_GLOBAL__N_114poll_set_staleE.* .data.rel.local._ZN5posix12_GLOBAL__N_114poll_set_staleE .bss._ZN5posix12_GLOBAL__N_114poll_set_staleE .bss._ZN5posix12_GLOBAL__N_114poll_set_staleE.*)
    *(.data._ZN5posix12_GLOBAL__N_17watchesE .data._ZN5posix12_GLOBAL__N_17watchesE.* .data.rel.local._ZN5posix12_GLOBAL__N_17watchesE .bss._ZN5posix12_GLOBAL__N_17watchesE .bss._ZN5posix12_GLOBAL__N_17watchesE.*)
    *(.data._ZN5posix12_GLOBAL__N_116last_poll_end_nsE .data._ZN5posix12_GLOBAL__N_116last_poll_end_nsE.* .data.rel.local._ZN5posix12_GLOBAL__N_116last_poll_end_nsE .bss._ZN5posix12_GLOBAL__N_116last_poll_end_nsE .bss._ZN5posix12_GLOBAL__N_116last_poll_end_nsE.*)
    *(.data._ZN5posix12_GLOBAL__N_113service_depthE .data._ZN5posix12_GLOBAL__N_113service_depthE.* .data.rel.local._ZN5posix12_GLOBAL__N_113service_depthE .bss._ZN5posix12_GLOBAL__N_113service_depthE .bss._ZN5posix12_GLOBAL__N_113service_depthE.*)
    *(.data._ZN5posix12_GLOBAL__N_116activity_at_idleE .data._ZN5posix12_GLOBAL__N_116activity_at_idleE.* .data.rel.local._ZN5posix12_GLOBAL__N_116activity_at_idleE .bss._ZN5posix12_GLOBAL__N_116activity_at_idleE .bss._ZN5posix12_GLOBAL__N_116activity_at_idleE.*)
    *(.data._ZN5posix12_GLOBAL__N_110open_linesE .data._ZN5posix12_GLOBAL__N_110open_linesE.* .data.rel.local._ZN5posix12_GLOBAL__N_110open_linesE .bss._ZN5posix12_GLOBAL__N_110open_linesE .bss._ZN5posix12_GLOBAL__N_110open_linesE.*)
    *(.data._ZN5posix12_GLOBAL__N_111before_waitE .data._ZN5posix12_GLOBAL__N_111before_waitE.* .data.rel.local._ZN5posix12_GLOBAL__N_111before_waitE .bss._ZN5posix12_GLOBAL__N_111before_waitE .bss._ZN5posix12_GLOBAL__N_111before_waitE.*)
    *(.data._ZN5posix12_GLOBAL__N_111carrier_cutE .data._ZN5posix12_GLOBAL__N_111carrier_cutE.* .data.rel.local._ZN5posix12_GLOBAL__N_111carrier_cutE .bss._ZN5posix12_GLOBAL__N_111carrier_cutE .bss._ZN5posix12_GLOBAL__N_111carrier_cutE.*)
    *(.data._ZN5posix12_GLOBAL__N_110wall_clockE .data._ZN5posix12_GLOBAL__N_110wall_clockE.* .data.rel.local._ZN5posix12_GLOBAL__N_110wall_clockE .bss._ZN5posix12_GLOBAL__N_110wall_clockE .bss._ZN5posix12_GLOBAL__N_110wall_clockE.*)
    *(.data._ZN5posix12_GLOBAL__N_17quarterE .data._ZN5posix12_GLOBAL__N_17quarterE.* .data.rel.local._ZN5posix12_GLOBAL__N_17quarterE .bss._ZN5posix12_GLOBAL__N_17quarterE .bss._ZN5posix12_GLOBAL__N_17quarterE.*)
    *(.data._ZN5posix7console4modeE .data._ZN5posix7console4modeE.* .data.rel.local._ZN5posix7console4modeE .bss._ZN5posix7console4modeE .bss._ZN5posix7console4modeE.*)
    *(.data._ZN5posix12_GLOBAL__N_17exitingE .data._ZN5posix12_GLOBAL__N_17exitingE.* .data.rel.local._ZN5posix12_GLOBAL__N_17exitingE .bss._ZN5posix12_GLOBAL__N_17exitingE .bss._ZN5posix12_GLOBAL__N_17exitingE.*)
    *(.data._ZN5posix12_GLOBAL__N_118handlers_installedE .data._ZN5posix12_GLOBAL__N_118handlers_installedE.* .data.rel.local._ZN5posix12_GLOBAL__N_118handlers_installedE .bss._ZN5posix12_GLOBAL__N_118handlers_installedE .bss._ZN5posix12_GLOBAL__N_118handlers_installedE.*)
    *(.data._ZN5posix12_GLOBAL__N_114hangup_pendingE .data._ZN5posix12_GLOBAL__N_114hangup_pendingE.* .data.rel.local._ZN5posix12_GLOBAL__N_114hangup_pendingE .bss._ZN5posix12_GLOBAL__N_114hangup_pendingE .bss._ZN5posix12_GLOBAL__N_114hangup_pendingE.*)
    *(.data._ZN5posix12_GLOBAL__N_114resize_pendingE .data._ZN5posix12_GLOBAL__N_114resize_pendingE.* .data.rel.local._ZN5posix12_GLOBAL__N_114resize_pendingE .bss._ZN5posix12_GLOBAL__N_114resize_pendingE .bss._ZN5posix12_GLOBAL__N_114resize_pendingE.*)
  }
}
INSERT BEFORE .data;
