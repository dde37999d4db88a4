# Fails when any instrumented process wrote a sanitizer report; prints each report. A file
# that holds only LeakSanitizer's notice that it could not stop an exiting thread ("Unable to
# get registers from thread N", a loaded machine's race at exit) is printed as a note: it
# reports no finding.
file(GLOB reports "${DIR}/*")
set(count 0)
foreach(report IN LISTS reports)
  file(READ "${report}" text)
  string(REGEX REPLACE "==[0-9]+==Unable to get registers from thread [0-9]+\\.[\r\n]*" "" rest "${text}")
  string(STRIP "${rest}" rest)
  if(rest STREQUAL "")
    message("==== note, no finding: ${report}\n${text}")
  else()
    message("==== ${report}\n${text}")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count GREATER 0)
  message(FATAL_ERROR "${count} sanitizer report(s) written")
endif()
