// The slave-type scripting help window.
#include "dlgMODBUSMasterSlaveTypeHelp.h"

#include <QtCore/QFile>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>

// Shows the scripting help in a text browser that fills the window, with the page taken from the
// resources built into the program and read as UTF-8.
dlgMODBUSMasterSlaveTypeHelp::dlgMODBUSMasterSlaveTypeHelp(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgMODBUSMasterSlaveTypeHelp"));
    setWindowTitle(QStringLiteral("MODBUS Script Help"));
    resize(729, 684);
    auto *layout = new QVBoxLayout(this);
    auto *browser = new QTextBrowser(this);
    browser->setObjectName(QStringLiteral("textBrowser"));
    browser->setFrameShape(QFrame::NoFrame);
    layout->addWidget(browser);
    QFile page(QStringLiteral(":/modbus-script-help.html"));
    // If the resource cannot be opened, the window still appears, with an empty browser.
    if (page.open(QIODevice::ReadOnly))
        browser->setHtml(QString::fromUtf8(page.readAll()));
}
