/* The code a waiting door runs at every wake-up, and then what it runs to
 * echo a key, laid out together.
 *
 * An idle door wakes once a second, and after a second asleep every page it
 * touches costs a walk of the page tables again: on a virtual machine that
 * is most of what a wake-up costs beyond its poll. Spread over the program
 * as the linker would place it, the wake-up's code touched 14 pages; in the
 * section's first pages it touches 6 (bench/README.md, the wake-up row). A
 * key's echo follows on the next pages, which shortens the time from the
 * line's read to its write by about a fifth (the echo row).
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
    /* The echo of a key: the line's read and the UART's interrupt, the
     * driver's send, the sysop's screen and the line's out-buffer. */
    *(.text._Z10SendStringRK13CountedString .text._Z10SendStringRK13CountedString.*)
    *(.text._Z12ConsoleWriteh .text._Z12ConsoleWriteh.*)
    *(.text._Z13PortInterruptv .text._Z13PortInterruptv.*)
    *(.text._Z16EnableInterruptsv .text._Z16EnableInterruptsv.*)
    *(.text._Z17DisableInterruptsv .text._Z17DisableInterruptsv.*)
    *(.text._Z7PortOutth .text._Z7PortOutth.*)
    *(.text._Z8SendCharh .text._Z8SendCharh.*)
    *(.text._ZN12_GLOBAL__N_116TransmitterEmptyEv .text._ZN12_GLOBAL__N_116TransmitterEmptyEv.*)
    *(.text._ZN12_GLOBAL__N_15CtsUpEv .text._ZN12_GLOBAL__N_15CtsUpEv.*)
    *(.text._ZN12_GLOBAL__N_18OutputOnEv .text._ZN12_GLOBAL__N_18OutputOnEv.*)
    *(.text._ZN12_GLOBAL__N_19WaitUntilEPFbvE .text._ZN12_GLOBAL__N_19WaitUntilEPFbvE.*)
    *(.text._ZN13CountedString3SetESt17basic_string_viewIcSt11char_traitsIcEE .text._ZN13CountedString3SetESt17basic_string_viewIcSt11char_traitsIcEE.*)
    *(.text._ZN13CountedString6AppendEh .text._ZN13CountedString6AppendEh.*)
    *(.text._ZN13CountedStringC2EPKc .text._ZN13CountedStringC2EPKc.*)
    *(.text._ZN13CountedStringC2ESt17basic_string_viewIcSt11char_traitsIcEE .text._ZN13CountedStringC2ESt17basic_string_viewIcSt11char_traitsIcEE.*)
    *(.text._ZN2pc8Uart825012SendHeldByteEv .text._ZN2pc8Uart825012SendHeldByteEv.*)
    *(.text._ZN2pc8Uart825014SetModemStatusERKNS_11ModemStatusE .text._ZN2pc8Uart825014SetModemStatusERKNS_11ModemStatusE.*)
    *(.text._ZN2pc8Uart825016NoteStatusChangeERKNS_11ModemStatusES3_ .text._ZN2pc8Uart825016NoteStatusChangeERKNS_11ModemStatusES3_.*)
    *(.text._ZN2pc8Uart82507ReceiveEh .text._ZN2pc8Uart82507ReceiveEh.*)
    *(.text._ZN2pc9TextVideo5IndexEii .text._ZN2pc9TextVideo5IndexEii.*)
    *(.text._ZN2pc9TextVideo5WriteEhh .text._ZN2pc9TextVideo5WriteEhh.*)
    *(.text._ZN5posix11MonotonicUsEv .text._ZN5posix11MonotonicUsEv.*)
    *(.text._ZN5posix11Utf8Decoder4TakeEh .text._ZN5posix11Utf8Decoder4TakeEh.*)
    *(.text._ZN5posix12_GLOBAL__N_110RawFraming6DecodeESt17basic_string_viewIcSt11char_traitsIcEElRNSt7__cxx1112basic_stringIcS4_SaIcEEESA_ .text._ZN5posix12_GLOBAL__N_110RawFraming6DecodeESt17basic_string_viewIcSt11char_traitsIcEElRNSt7__cxx1112basic_stringIcS4_SaIcEEESA_.*)
    *(.text._ZN5posix12_GLOBAL__N_110RawFraming6EncodeEhRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE .text._ZN5posix12_GLOBAL__N_110RawFraming6EncodeEhRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE.*)
    *(.text._ZN5posix12_GLOBAL__N_111WatchedLine13TransmitReadyEv .text._ZN5posix12_GLOBAL__N_111WatchedLine13TransmitReadyEv.*)
    *(.text._ZN5posix12_GLOBAL__N_111WatchedLine8TransmitEh .text._ZN5posix12_GLOBAL__N_111WatchedLine8TransmitEh.*)
    *(.text._ZN5posix12_GLOBAL__N_15StartEv .text._ZN5posix12_GLOBAL__N_15StartEv.*)
    *(.text._ZN5posix12_GLOBAL__N_17PollSetD1Ev .text._ZN5posix12_GLOBAL__N_17PollSetD1Ev.*)
    *(.text._ZN5posix8HostLine13TransmitReadyEv .text._ZN5posix8HostLine13TransmitReadyEv.*)
    *(.text._ZN5posix8HostLine4ReadEv .text._ZN5posix8HostLine4ReadEv.*)
    *(.text._ZN5posix8HostLine6DecodeESt17basic_string_viewIcSt11char_traitsIcEE .text._ZN5posix8HostLine6DecodeESt17basic_string_viewIcSt11char_traitsIcEE.*)
    *(.text._ZN5posix8HostLine7ServiceERN2pc8UartPinsEb .text._ZN5posix8HostLine7ServiceERN2pc8UartPinsEb.*)
    *(.text._ZN5posix8HostLine8TransmitEh .text._ZN5posix8HostLine8TransmitEh.*)
    *(.text._ZN5posix9KeyFilter4TakeEhRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE .text._ZN5posix9KeyFilter4TakeEhRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE.*)
    *(.text._ZNK2pc8Uart825012HoldingEmptyEv .text._ZNK2pc8Uart825012HoldingEmptyEv.*)
    *(.text._ZNK2pc8Uart825012ReceiverFullEv .text._ZNK2pc8Uart825012ReceiverFullEv.*)
    *(.text._ZNK5posix8HostLine7CarrierEv .text._ZNK5posix8HostLine7CarrierEv.*)
    *(.text._ZNKSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE8_M_checkEmPKc .text._ZNKSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE8_M_checkEmPKc.*)
    *(.text._ZNSt14_Function_baseD2Ev .text._ZNSt14_Function_baseD2Ev.*)
    *(.text._ZNSt17_Function_handlerIFvsEZN5posix12_GLOBAL__N_111WatchedLine11UpdateWatchEvEUlsE1_E9_M_invokeERKSt9_Any_dataOs .text._ZNSt17_Function_handlerIFvsEZN5posix12_GLOBAL__N_111WatchedLine11UpdateWatchEvEUlsE1_E9_M_invokeERKSt9_Any_dataOs.*)
    *(.text._ZNSt17basic_string_viewIcSt11char_traitsIcEEC2EPKc .text._ZNSt17basic_string_viewIcSt11char_traitsIcEEC2EPKc.*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE5eraseEmm .text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE5eraseEmm.*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE6appendEPKcm .text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE6appendEPKcm.*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE6appendISt17basic_string_viewIcS2_EEENSt9enable_ifIXsrSt6__and_IJSt14is_convertibleIRKT_S7_ESt6__not_ISA_IPSC_PKS4_EESF_ISA_ISD_PKcEEEE5valueERS4_E4typeESD_ .text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE6appendISt17basic_string_viewIcS2_EEENSt9enable_ifIXsrSt6__and_IJSt14is_convertibleIRKT_S7_ESt6__not_ISA_IPSC_PKS4_EESF_ISA_ISD_PKcEEEE5valueERS4_E4typeESD_.*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE7_S_copyEPcPKcm .text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE7_S_copyEPcPKcm.*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE8_M_eraseEmm .text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE8_M_eraseEmm.*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE9_M_appendEPKcm .text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE9_M_appendEPKcm.*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE9push_backEc .text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE9push_backEc.*)
    *(.text._ZNSt8_Rb_treeIiSt4pairIKiN5posix12_GLOBAL__N_15WatchEESt10_Select1stIS5_ESt4lessIiESaIS5_EE4findERS1_ .text._ZNSt8_Rb_treeIiSt4pairIKiN5posix12_GLOBAL__N_15WatchEESt10_Select1stIS5_ESt4lessIiESaIS5_EE4findERS1_.*)
  }
}
INSERT BEFORE .text;
