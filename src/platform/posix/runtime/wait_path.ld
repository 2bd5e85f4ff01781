/* The code a waiting door runs at every wake-up, laid out together.
 *
 * An idle door wakes once a second, and after a second asleep every page it
 * touches costs a walk of the page tables again: on a virtual machine that
 * is most of what a wake-up costs beyond its poll. Spread over the program
 * as the linker would place it, this code touched 14 pages a wake-up;
 * together it touches 6 (bench/README.md, the wake-up row).
 *
 * Added to the default linker script (INSERT), for the lean program only.
 * The names are the functions' assembler names, each with its clones
 * (.part, .lto_priv, .constprop); tests/e2e/wait_path.sh fails when one of
 * them is no longer found in the section, so that a rename is seen. */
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
    *(.text._ZN5posix12_GLOBAL__N_112ReadTerminalEv .text._ZN5posix12_GLOBAL__N_112ReadTerminalEv.*)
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
    /* The callbacks between them. */
    *(.text._ZNKSt8functionIFvvEEclEv .text._ZNKSt8functionIFvvEEclEv.*)
    *(.text._ZNSt17_Function_handlerIFvvEPS0_E9_M_invokeERKSt9_Any_data .text._ZNSt17_Function_handlerIFvvEPS0_E9_M_invokeERKSt9_Any_data.*)
    *(.text._ZNSt17_Function_handlerIFvvEZN5posix12_GLOBAL__N_111WatchedLineC4*)
  }
}
INSERT BEFORE .text;
