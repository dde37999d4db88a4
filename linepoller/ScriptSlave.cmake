# linepoller's slave-type script layer: MODBUSSlave and the "modbus.h" script library on
# the shared interpreter. Included from the top level so that it builds whether or not the
# linepoller program's folder is present; linepoller links linepoller_script.
set(script_src ${PROJECT_SOURCE_DIR}/linepoller/src)
add_library(linepoller_script STATIC
  ${script_src}/ScriptModbus.cpp ${script_src}/ScriptModbus.h
  ${script_src}/MODBUSSlave.cpp ${script_src}/MODBUSSlave.h)
target_include_directories(linepoller_script PUBLIC ${script_src})
target_link_libraries(linepoller_script PUBLIC picoc modbusslavetype_loadonly unitdata unitprocess topicbus message endianswap
                      Qt6::Core)
set_target_properties(linepoller_script PROPERTIES AUTOMOC ON)

project_gtest(NAME linepoller_script_tests
  SOURCES ${PROJECT_SOURCE_DIR}/linepoller/tests/ScriptModbusTest.cpp
          ${PROJECT_SOURCE_DIR}/linepoller/tests/MODBUSSlaveTest.cpp
  LIBS linepoller_script)
