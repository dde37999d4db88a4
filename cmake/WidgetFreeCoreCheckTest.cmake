# The widget-free core check on a small desktop tree: it names every widget include at an
# area's root and nothing in widgets/, tests/ or desktop/; and every include of the link's wire
# form in widgets/ and desktop/, and none in the core or in tests/.
#   cmake -DWORK_DIR=<scratch folder> -DQT_INCLUDE_DIRS=<Qt6::Widgets include folders> -P this
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/WidgetFreeCoreCheck.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(desk ${WORK_DIR}/gaugedesk)
file(WRITE ${desk}/desktop/windows/MainWindow.h "#pragma once\n")
file(WRITE ${desk}/export/widgets/wgtExportData.h "#pragma once\n#include <QDialog>\n")
file(WRITE ${desk}/export/widgets/wgtExportData.cpp "#include \"wgtExportData.h\"\n#include <QtWidgets/QLabel>\n")
file(WRITE ${desk}/export/tests/ExportPageTest.cpp "#include \"wgtExportData.h\"\n#include <QtWidgets/QApplication>\n")
file(WRITE ${desk}/export/ExportData.h "#pragma once\n#include <QtCore/QString>\n#include <QAction>\n")
file(WRITE ${desk}/export/ExportData.cpp
     "#include \"ExportData.h\"\n#include \"Notes.h\"\n#include <QtGui/QColor>\n#include <QObject>\n")
file(WRITE ${desk}/export/ExportWriter.cpp
     "#include <QtWidgets/QWidget>\n  #  include <QDialog>\n#include \"../desktop/windows/MainWindow.h\"\n"
     "#include \"MainWindow.h\"\n#include \"wgtExportData.h\"\n#include \"widgets/wgtExportData.h\"\n"
     "#include \"UserPrompt.h\"\n")
# A bare name the core holds too is the core's own.
file(WRITE ${desk}/common/Notes.h "#pragma once\n")
file(WRITE ${desk}/common/widgets/Notes.h "#pragma once\n")
file(WRITE ${desk}/common/widgets/UserPrompt.h "#pragma once\n#include <QtWidgets/QMessageBox>\n")
# The link's wire form: widgets and the shell send through the core, whose files and the
# tests' fake units may build messages.
file(WRITE ${desk}/cards/widgets/wgtVKDIOCard.cpp
     "#include \"wgtVKDIOCard.h\"\n#include \"SCADAConnection.h\"\n#include \"Message.h\"\n"
     "// #include \"UnitCommands.h\"\n#include \"MessageStream.h\"\n#include \"dlgMessage.h\"\n"
     "#include <QtWidgets/QMessageBox>\n  # include <platform/message/LinkCommandTable.h>\n")
file(WRITE ${desk}/cards/widgets/panels/wgtRelayPanel.h "#pragma once\n#include \"UnitCommands.h\"\n")
file(WRITE ${desk}/cards/widgets/tests/FakeCardUnit.h "#pragma once\n#include \"Message.h\"\n#include \"UnitCommands.h\"\n")
file(WRITE ${desk}/cards/VKDRequests.cpp "#include \"LinkRequest.h\"\n#include \"Message.h\"\n#include \"UnitCommands.h\"\n")
file(WRITE ${desk}/desktop/dialogs/dlgSetDescription.cpp "#include \"SCADAConnection.h\"\n#include \"LinkConstants.h\"\n")
file(WRITE ${desk}/desktop/dialogs/dlgHalt.cpp "#include \"SCADAConnection.h\"\n#include \"LinkRequest.h\"\n")
file(WRITE ${desk}/desktop/tests/FakeUnit.h "#pragma once\n#include \"Message.h\"\n#include \"LinkCommandTable.h\"\n")

widget_free_core_faults(${desk} "${QT_INCLUDE_DIRS}" faults)
set(expected
  "export/ExportWriter.cpp: QtWidgets/QWidget (a Qt Widgets header)"
  "export/ExportWriter.cpp: QDialog (a Qt Widgets header)"
  "export/ExportWriter.cpp: ../desktop/windows/MainWindow.h (a widget or desktop path)"
  "export/ExportWriter.cpp: MainWindow.h (a header of desktop/ or of a widgets/ folder)"
  "export/ExportWriter.cpp: wgtExportData.h (a header of desktop/ or of a widgets/ folder)"
  "export/ExportWriter.cpp: widgets/wgtExportData.h (a widget or desktop path)"
  "export/ExportWriter.cpp: UserPrompt.h (a header of desktop/ or of a widgets/ folder)")
if(NOT faults STREQUAL expected)
  list(JOIN faults "\n  " got)
  list(JOIN expected "\n  " want)
  message(FATAL_ERROR "widget-free core check found:\n  ${got}\nexpected:\n  ${want}")
endif()
list(LENGTH faults count)
message(STATUS "widget-free core check: the ${count} widget includes at an area's root found")

widget_link_faults(${desk} link_faults)
set(reason "(the link's wire form, which only the core builds)")
set(expected
  "cards/widgets/panels/wgtRelayPanel.h: UnitCommands.h ${reason}"
  "cards/widgets/wgtVKDIOCard.cpp: Message.h ${reason}"
  "cards/widgets/wgtVKDIOCard.cpp: platform/message/LinkCommandTable.h ${reason}"
  "desktop/dialogs/dlgHalt.cpp: LinkRequest.h ${reason}"
  "desktop/dialogs/dlgSetDescription.cpp: LinkConstants.h ${reason}")
if(NOT link_faults STREQUAL expected)
  list(JOIN link_faults "\n  " got)
  list(JOIN expected "\n  " want)
  message(FATAL_ERROR "link wire form check found:\n  ${got}\nexpected:\n  ${want}")
endif()
list(LENGTH link_faults count)
message(STATUS "link wire form check: the ${count} includes in widgets/ and desktop/ found")
