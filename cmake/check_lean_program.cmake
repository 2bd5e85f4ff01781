# Run after the lean program is linked (cmake -DPROGRAM=... -DNM=...
# -DREADELF=... -P check_lean_program.cmake): it must load with libc alone,
# with neither nettle nor libwslay linked in (each door would map them, and
# run nettle's CPU dispatch at start: they are loaded when a WebSocket line
# opens); it must carry none of the C++ exception runtime, which would come
# back if the program called a part of the library that lean_runtime.cpp
# does not cover; and it must carry its debug information, so that a core
# can be read.
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the dynamic section of ${PROGRAM}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
foreach(entry ${needed})
  if(NOT entry MATCHES "\\[(libc\\.so\\.6|ld-linux[^]]*)\\]")
    message(FATAL_ERROR "${PROGRAM} needs ${entry} at start; the lean program loads libc alone")
  endif()
endforeach()
execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot list the symbols of ${PROGRAM}")
endif()
string(REGEX MATCH "[ \n](_?nettle_|wslay_)[A-Za-z0-9_]*\n" linked_in "${symbols}")
if(linked_in)
  string(STRIP "${linked_in}" linked_in)
  message(FATAL_ERROR "${PROGRAM} has ${linked_in} linked in; nettle and libwslay are loaded "
                      "when a WebSocket line opens, not at start")
endif()
foreach(symbol __cxa_throw __gxx_personality_v0 __cxa_demangle _Unwind_RaiseException)
  if(symbols MATCHES "[ \n]${symbol}\n")
    message(FATAL_ERROR "${PROGRAM} carries the exception runtime (${symbol}): a library call "
                        "that throws is not covered by src/platform/posix/runtime/lean_runtime.cpp")
  endif()
endforeach()
execute_process(COMMAND ${READELF} -S -W ${PROGRAM} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT sections MATCHES "[ ]\\.debug_info[ ]")
  message(FATAL_ERROR "${PROGRAM} has no debug information (.debug_info); build it with -g")
endif()
