# The layering check on a small tree: configuring it stops and names each link that points the
# wrong way, and nothing that is allowed.
#   cmake -DWORK_DIR=<scratch folder> -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
set(tree ${WORK_DIR}/tree)
function(_fixture_library folder name)
  file(WRITE ${tree}/${folder}/${name}.c "int ${name}(void) { return 0; }\n")
  file(APPEND ${tree}/${folder}/CMakeLists.txt "add_library(${name} STATIC ${name}.c)\n")
  foreach(link IN LISTS ARGN)
    file(APPEND ${tree}/${folder}/CMakeLists.txt "target_link_libraries(${name} PRIVATE ${link})\n")
  endforeach()
endfunction()
file(WRITE ${tree}/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(layering LANGUAGES C)\n"
     "foreach(folder platform/base app/src/scada app/src/scada/tests app/src/shared vaultkeeper gaugedesk tests)\n"
     "  add_subdirectory(\${folder})\nendforeach()\n"
     "include(${CMAKE_CURRENT_LIST_DIR}/LayeringCheck.cmake)\nproject_check_layering()\n")
_fixture_library(platform/base base)
_fixture_library(app/src/scada scadacore base)
_fixture_library(app/src/scada scadatool scadacore)
_fixture_library(app/src/scada/tests scada_tests scadacore)
# A library beside scada that still reaches into it, a program and the desktop that do.
_fixture_library(app/src/shared shared base scadacore)
_fixture_library(vaultkeeper vaultkeeper shared)
_fixture_library(gaugedesk deskcore scadatool)
_fixture_library(tests integration_tests scadacore)

execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${WORK_DIR}/build RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "the layering check let a tree that links scada's own targets configure")
endif()
string(REGEX MATCHALL "[a-z_]+ \\([a-z/-]+/\\) links [a-z_]+ \\([a-z/]+/\\)" faults "${err}")
set(expected
  "shared (app/) links scadacore (app/src/scada/)"
  "vaultkeeper (vaultkeeper/) links scadacore (app/src/scada/)"
  "deskcore (gaugedesk/) links scadatool (app/src/scada/)"
  "deskcore (gaugedesk/) links scadacore (app/src/scada/)")
if(NOT faults STREQUAL expected)
  list(JOIN faults "\n  " got)
  list(JOIN expected "\n  " want)
  message(FATAL_ERROR "layering check found:\n  ${got}\nexpected:\n  ${want}\nconfigure said:\n${err}")
endif()
message(STATUS "layering check: the links into scada's folder from outside it found")
