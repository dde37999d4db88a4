# Precompiled headers: a few shared sets, each compiled once and reused by every C++ target that
# compiles with the same flags (a copy per target would cost about 150 MB of disk each). A target
# gets the largest set its usage allows: Qt Core, Qt Widgets, and GoogleTest on top for tests.
# Libraries and programs compile alike (Qt adds -fPIC last to both). Targets built with their
# own sanitizer or without Qt compile as they are.
# Test code (test programs, their helper libraries and sets) compiles at -Og in optimized builds:
# about a quarter less compile time per test file than -O1, while the libraries and programs they
# test keep the build's own optimization. Thread-sanitized variants and benchmarks keep it too.
#   project_qt_target(target)          gives one target its set now
#   project_apply_precompiled_headers() gives every target defined so far its set (top level, last)

set(PROJECT_QT_PCH_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList>
  <QtCore/QHash> <QtCore/QMap> <QtCore/QVariant> <QtCore/QDateTime>
  <QtCore/QFile> <QtCore/QDir>)
set(PROJECT_WIDGETS_PCH_HEADERS ${PROJECT_QT_PCH_HEADERS}
  <QtGui/QImage> <QtGui/QPainter>
  <QtWidgets/QWidget> <QtWidgets/QApplication> <QtWidgets/QDialog> <QtWidgets/QLabel>
  <QtWidgets/QPushButton> <QtWidgets/QLineEdit> <QtWidgets/QComboBox> <QtWidgets/QCheckBox>)
set(PROJECT_TEST_PCH_HEADERS <gmock/gmock.h> <gtest/gtest.h> ${PROJECT_QT_PCH_HEADERS}
  <QtCore/QProcess> <QtCore/QTemporaryDir> <QtCore/QTimer>)
# Qt Test stays out: its headers read the QT_TESTCASE_BUILDDIR each test target defines for itself.
set(PROJECT_WIDGETS_TEST_PCH_HEADERS <gmock/gmock.h> <gtest/gtest.h> ${PROJECT_WIDGETS_PCH_HEADERS}
  <QtCore/QProcess> <QtCore/QTemporaryDir> <QtCore/QTimer>)

# A static library whose only work is one set's precompiled header.
function(_project_pch_set name headers)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${name}.cpp CONTENT "")
  add_library(${name} STATIC ${CMAKE_BINARY_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()
_project_pch_set(project_qt_pch "${PROJECT_QT_PCH_HEADERS}" Qt6::Core)
_project_pch_set(project_widgets_pch "${PROJECT_WIDGETS_PCH_HEADERS}" Qt6::Widgets)
_project_pch_set(project_test_pch "${PROJECT_TEST_PCH_HEADERS}" Qt6::Core GTest::gtest GTest::gmock)
_project_pch_set(project_widgets_test_pch "${PROJECT_WIDGETS_TEST_PCH_HEADERS}" Qt6::Widgets GTest::gtest GTest::gmock)
set(PROJECT_PCH_SETS project_qt_pch project_widgets_pch project_test_pch project_widgets_test_pch)
set(PROJECT_TEST_PCH_SETS project_test_pch project_widgets_test_pch)
set(PROJECT_TEST_OPTIMIZATION $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
foreach(set IN LISTS PROJECT_TEST_PCH_SETS)
  target_compile_options(${set} PRIVATE ${PROJECT_TEST_OPTIMIZATION})
endforeach()

# What a target compiles against: "qt", "widgets" and "gtest" when those headers reach it through
# its own links or the public links of the project libraries it uses.
function(_project_compile_usage target out)
  set(usage)
  set(seen)
  get_target_property(pending ${target} LINK_LIBRARIES)
  while(pending)
    list(POP_FRONT pending link)
    if(NOT link OR link MATCHES "^\\$<" OR link IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${link})
    if(link MATCHES "^Qt6::Widgets$")
      list(APPEND usage qt widgets)
    elseif(link MATCHES "^Qt6::")
      list(APPEND usage qt)
    elseif(link MATCHES "^GTest::")
      list(APPEND usage gtest)
    elseif(TARGET ${link})
      get_target_property(imported ${link} IMPORTED)
      get_target_property(type ${link} TYPE)
      if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(public ${link} INTERFACE_LINK_LIBRARIES)
        if(public)
          list(APPEND pending ${public})
        endif()
      endif()
    endif()
  endwhile()
  set(${out} ${usage} PARENT_SCOPE)
endfunction()

# The set a target reuses, or nothing when none fits it.
function(_project_pch_set_for target out)
  set(${out} "" PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
     OR target IN_LIST PROJECT_PCH_SETS)
    return()
  endif()
  foreach(property PRECOMPILE_HEADERS PRECOMPILE_HEADERS_REUSE_FROM DISABLE_PRECOMPILE_HEADERS)
    get_target_property(value ${target} ${property})
    if(value)
      return()
    endif()
  endforeach()
  # A thread-sanitized variant could not use a header built without that sanitizer (the
  # project-wide sanitizers of a sanitizer tree apply to the sets as well).
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options MATCHES "-fsanitize=thread")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  if(NOT sources MATCHES "\\.(cpp|cc|cxx)(;|$)")
    return()
  endif()
  _project_compile_usage(${target} usage)
  if(NOT "qt" IN_LIST usage)
    return()
  endif()
  # Benchmarks measure: they keep the build's optimization and so a set without GoogleTest.
  get_target_property(dir ${target} SOURCE_DIR)
  if(dir MATCHES "/bench(/|$)")
    list(REMOVE_ITEM usage gtest)
  endif()
  set(chosen project_qt_pch)
  if("widgets" IN_LIST usage AND "gtest" IN_LIST usage)
    set(chosen project_widgets_test_pch)
  elseif("widgets" IN_LIST usage)
    set(chosen project_widgets_pch)
  elseif("gtest" IN_LIST usage)
    set(chosen project_test_pch)
  endif()
  set(${out} ${chosen} PARENT_SCOPE)
endfunction()

# Whether a target is test code (it compiles against GoogleTest), benchmarks aside; its
# thread-sanitized variants count as test code too.
function(_project_test_code_target target out)
  set(${out} OFF PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR target IN_LIST PROJECT_PCH_SETS)
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  if(dir MATCHES "/bench(/|$)")
    return()
  endif()
  _project_compile_usage(${target} usage)
  if("gtest" IN_LIST usage)
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()

# Whether a target is test code that compiles without a test set (no Qt, or a header of its
# own), thread-sanitized variants aside.
function(_project_plain_test_target target out)
  set(${out} OFF PARENT_SCOPE)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options MATCHES "-fsanitize=thread")
    return()
  endif()
  _project_test_code_target(${target} test_code)
  set(${out} ${test_code} PARENT_SCOPE)
endfunction()

# Test code compiles in batches of a few files each (one compiler run per batch), which saves
# parsing the same headers and instantiating the same templates once per file. A test file
# that cannot share a batch sets SKIP_UNITY_BUILD_INCLUSION on itself; a target that sets
# UNITY_BUILD itself keeps its choice.
set(PROJECT_TEST_UNITY_BATCH_SIZE 8 CACHE STRING "Test files compiled together in one batch (0: all of a target's)")
option(ENABLE_TEST_UNITY_BUILD "Compile test code in batches of files" ON)

function(project_qt_target target)
  _project_pch_set_for(${target} chosen)
  if(chosen)
    target_precompile_headers(${target} REUSE_FROM ${chosen})
  endif()
  if(chosen IN_LIST PROJECT_TEST_PCH_SETS)
    target_compile_options(${target} PRIVATE ${PROJECT_TEST_OPTIMIZATION})
  elseif(NOT chosen)
    _project_plain_test_target(${target} plain_test)
    if(plain_test)
      target_compile_options(${target} PRIVATE ${PROJECT_TEST_OPTIMIZATION})
    endif()
  endif()
  if(ENABLE_TEST_UNITY_BUILD)
    _project_test_code_target(${target} test_code)
    get_property(unity_chosen TARGET ${target} PROPERTY UNITY_BUILD SET)
    if(test_code AND NOT unity_chosen)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PROJECT_TEST_UNITY_BATCH_SIZE})
      # A batch includes its files, so gcc would take a fixture in a file's anonymous namespace
      # for one defined in a header.
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
      # C sources name their feature macros (_GNU_SOURCE) before their first include.
      get_target_property(sources ${target} SOURCES)
      get_target_property(dir ${target} SOURCE_DIR)
      list(FILTER sources INCLUDE REGEX "\\.c$")
      list(TRANSFORM sources PREPEND ${dir}/ REGEX "^[^/$]")
      if(sources)
        set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endif()
endfunction()

# Every target in dir and below it.
function(_project_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _project_targets_below(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(project_apply_precompiled_headers)
  _project_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    project_qt_target(${target})
  endforeach()
endfunction()

# The fuzzers' set: clang builds each fuzzer from its sources in one command, and every one of
# those sources would parse Qt Core on its own. The header is compiled once with the flags the
# Qt fuzzers share; a fuzzer adds PROJECT_FUZZ_QT_PCH_FLAGS to its command and depends on
# PROJECT_FUZZ_QT_PCH (both empty without clang).
set(PROJECT_FUZZ_QT_PCH "")
set(PROJECT_FUZZ_QT_PCH_FLAGS "")
find_program(PROJECT_FUZZ_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(ENABLE_FUZZERS AND PROJECT_FUZZ_CLANGXX)
  set(PROJECT_FUZZ_QT_PCH ${CMAKE_BINARY_DIR}/fuzz/fuzz_qt_pch.h.pch)
  set(PROJECT_FUZZ_QT_PCH_FLAGS -include-pch ${PROJECT_FUZZ_QT_PCH})
  set(header_text "// Qt Core headers the fuzzers share (generated).\n")
  foreach(header IN LISTS PROJECT_QT_PCH_HEADERS)
    string(APPEND header_text "#include ${header}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/fuzz_qt_pch.h CONTENT "${header_text}")
  set(qt_includes "$<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>")
  add_custom_command(
    OUTPUT ${PROJECT_FUZZ_QT_PCH}
    COMMAND ${PROJECT_FUZZ_CLANGXX} -std=c++17 -g -O1 -fPIC
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            "-I$<JOIN:${qt_includes},;-I>" -x c++-header ${CMAKE_BINARY_DIR}/fuzz/fuzz_qt_pch.h
            -o ${PROJECT_FUZZ_QT_PCH}
    DEPENDS ${CMAKE_BINARY_DIR}/fuzz/fuzz_qt_pch.h
    COMMAND_EXPAND_LISTS
    COMMENT "Precompiling the fuzzers' Qt Core headers with clang"
    VERBATIM)
  add_custom_target(fuzz_qt_pch DEPENDS ${PROJECT_FUZZ_QT_PCH})
endif()
