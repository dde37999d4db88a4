// The manage-data placeholder page.
#include "wgtManageData.h"

#include "MainWindow.h"
#include "SCADAConnection.h"

#include <QtWidgets/QPushButton>

wgtManageData::wgtManageData(QWidget *parent)
    : PlaceholderPage(
          QStringLiteral("wgtManageData"), QStringLiteral("Manage data"),
          QStringLiteral("Browsing, exporting and reprocessing downloaded data arrives with the data "
                         "management window. Downloaded files are kept in the data folder."),
          parent)
{
    connect(addBackButton(QStringLiteral("BACK")), &QPushButton::clicked, this,
            &wgtManageData::on_btnBack_clicked);
}

void wgtManageData::setConnection(SCADAConnection *connection)
{
    m_connection = connection;
}

void wgtManageData::on_btnBack_clicked()
{
    if (!mainWindow)
        return;
    // BACK returns to the connection window only while both the unit given to setConnection and
    // that window exist. m_connection is a QPointer, so it turns null by itself when the
    // connection is deleted while this page is open, and the main screen is shown instead.
    if (m_connection && mainWindow->connectionWindow())
        mainWindow->showConnectionWindow();
    else
        mainWindow->showMainScreen();
}
