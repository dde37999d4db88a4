# The desktop's wire rule held by the compiler: a widget that includes the connection's header
# can ask its named requests, but its raw send does not build (only the core's LinkRequest
# reaches it).
#   cmake -DCXX=<compiler> -DINCLUDES=<include folders, ;-separated> -DFIXTURES=<folder> -P this
cmake_minimum_required(VERSION 3.25)
set(flags -std=c++17 -fPIC -fsyntax-only)
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags -I${dir})
endforeach()

execute_process(COMMAND ${CXX} ${flags} ${FIXTURES}/wgtHaltNamed.cpp
                RESULT_VARIABLE named_result OUTPUT_VARIABLE named_output ERROR_VARIABLE named_output)
if(NOT named_result EQUAL 0)
  message(FATAL_ERROR "a widget asking the connection's named request did not build:\n${named_output}")
endif()

execute_process(COMMAND ${CXX} ${flags} ${FIXTURES}/wgtHaltRaw.cpp
                RESULT_VARIABLE raw_result OUTPUT_VARIABLE raw_output ERROR_VARIABLE raw_output)
if(raw_result EQUAL 0)
  message(FATAL_ERROR "a widget sending a raw message through SCADAConnection.h built")
endif()
if(NOT raw_output MATCHES "sendMessage" OR NOT raw_output MATCHES "private")
  message(FATAL_ERROR "a widget sending a raw message failed to build, but not for the private send:\n${raw_output}")
endif()
message(STATUS "widget send check: the named request builds, the raw send is private")
