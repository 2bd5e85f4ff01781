# cmake -DDEST=DIR -DFILES="a;b" -P copy_page.cmake: copies those of FILES
# that exist into DIR (xterm.js's until `npm ci` has run do not).
file(MAKE_DIRECTORY ${DEST})
foreach(f ${FILES})
  if(EXISTS ${f})
    file(COPY ${f} DESTINATION ${DEST})
  endif()
endforeach()
