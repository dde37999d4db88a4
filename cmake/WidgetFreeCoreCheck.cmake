# The desktop's widget-free core stays free of widgets: no file directly in an area folder of
# gaugedesk/ (the area's root, which gaugedeskcore and the other core libraries build and the
# command-line program links) includes a Qt Widgets header, a header of a widgets/ folder or
# anything under desktop/. Configuration stops with the offending includes.

# The file names in the folders of the Qt Widgets headers among qt_include_dirs that no other
# Qt folder there also holds (Qt Widgets forwards a few to Qt Gui).
function(_widget_free_qt_widget_headers qt_include_dirs out)
  set(widget_names)
  set(other_names)
  foreach(dir IN LISTS qt_include_dirs)
    get_filename_component(name ${dir} NAME)
    if(NOT IS_DIRECTORY ${dir} OR NOT name MATCHES "^Qt")
      continue()
    endif()
    file(GLOB headers LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
    if(name STREQUAL "QtWidgets")
      list(APPEND widget_names ${headers})
    else()
      list(APPEND other_names ${headers})
    endif()
  endforeach()
  if(other_names)
    list(REMOVE_ITEM widget_names ${other_names})
  endif()
  set(${out} ${widget_names} PARENT_SCOPE)
endfunction()

# The offending includes of the desktop tree desk_dir, one "file: include (reason)" each, with
# the Qt Widgets headers found among qt_include_dirs.
function(widget_free_core_faults desk_dir qt_include_dirs out)
  _widget_free_qt_widget_headers("${qt_include_dirs}" qt_widget_names)
  file(GLOB areas LIST_DIRECTORIES true RELATIVE ${desk_dir} ${desk_dir}/*)
  set(core_files)
  set(core_names)
  set(ui_names)
  foreach(area IN LISTS areas)
    if(NOT IS_DIRECTORY ${desk_dir}/${area})
      continue()
    endif()
    if(area STREQUAL "desktop")
      file(GLOB_RECURSE ui_files LIST_DIRECTORIES false ${desk_dir}/desktop/*.h)
    else()
      file(GLOB files LIST_DIRECTORIES false RELATIVE ${desk_dir} ${desk_dir}/${area}/*.cpp ${desk_dir}/${area}/*.h)
      list(APPEND core_files ${files})
      file(GLOB_RECURSE ui_files LIST_DIRECTORIES false ${desk_dir}/${area}/widgets/*.h)
    endif()
    foreach(file IN LISTS files ui_files)
      get_filename_component(name ${file} NAME)
      if(file IN_LIST ui_files)
        list(APPEND ui_names ${name})
      else()
        list(APPEND core_names ${name})
      endif()
    endforeach()
    set(files)
  endforeach()
  # A bare name that a core folder also holds is the core's own header.
  if(core_names AND ui_names)
    list(REMOVE_ITEM ui_names ${core_names})
  endif()
  set(faults)
  foreach(file IN LISTS core_files)
    file(STRINGS ${desk_dir}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" included "${line}")
      get_filename_component(name "${included}" NAME)
      if(included MATCHES "^QtWidgets/" OR (NOT included MATCHES "/" AND included IN_LIST qt_widget_names))
        list(APPEND faults "${file}: ${included} (a Qt Widgets header)")
      elseif(included MATCHES "(^|/)(desktop|widgets)/")
        list(APPEND faults "${file}: ${included} (a widget or desktop path)")
      elseif(name IN_LIST ui_names)
        list(APPEND faults "${file}: ${included} (a header of desktop/ or of a widgets/ folder)")
      endif()
    endforeach()
  endforeach()
  set(${out} ${faults} PARENT_SCOPE)
endfunction()

# The headers of the link's wire form: the command table, the message codec, the two that
# pass the table on, and the core's request builder (the one way to the connection's raw
# send). Widgets and the shell ask the core's named requests instead.
set(WIDGET_FREE_LINK_HEADERS LinkCommandTable.h Message.h UnitCommands.h LinkConstants.h LinkRequest.h)

# The includes of the link's wire form in the widgets and the shell of the desktop tree
# desk_dir (every file under a widgets/ folder or under desktop/, their tests/ folders
# excepted: fake units there build messages), one "file: include (reason)" each.
function(widget_link_faults desk_dir out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${desk_dir} ${desk_dir}/*.cpp ${desk_dir}/*.h)
  list(SORT files)
  set(faults)
  foreach(file IN LISTS files)
    if(NOT file MATCHES "(^|/)widgets/" AND NOT file MATCHES "^desktop/")
      continue()
    endif()
    if(file MATCHES "(^|/)tests/")
      continue()
    endif()
    file(STRINGS ${desk_dir}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" included "${line}")
      get_filename_component(name "${included}" NAME)
      if(name IN_LIST WIDGET_FREE_LINK_HEADERS)
        list(APPEND faults "${file}: ${included} (the link's wire form, which only the core builds)")
      endif()
    endforeach()
  endforeach()
  set(${out} ${faults} PARENT_SCOPE)
endfunction()

# Stops the configuration when a core file of the desktop tree desk_dir includes widgets, or a
# widget or shell file includes the link's wire form.
function(project_check_widget_free_core desk_dir)
  get_target_property(qt_include_dirs Qt6::Widgets INTERFACE_INCLUDE_DIRECTORIES)
  widget_free_core_faults(${desk_dir} "${qt_include_dirs}" faults)
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Widget includes in the desktop's widget-free core (gaugedesk/<area>/*.cpp, *.h):\n  ${text}\n"
                        "Widgets go to <area>/widgets/, the shell to desktop/.")
  endif()
  widget_link_faults(${desk_dir} faults)
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Link includes in the desktop's widgets and shell (gaugedesk/**/widgets/, gaugedesk/desktop/):\n  ${text}\n"
                        "Widgets send through the core's named requests (connection/SCADAConnectionRequests.cpp, "
                        "the card controllers, modbus/).")
  endif()
endfunction()
