// The transfer list placeholder.
#include "wgtDownloadManager.h"

#include "SCADAConnection.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

// Stacks the status line above an empty list area. The connection is only remembered, through a
// guarded pointer that turns null when it is destroyed.
wgtDownloadManager::wgtDownloadManager(QWidget *parent, SCADAConnection *connection)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("wgtDownloadManager"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_status =
        new QLabel(QStringLiteral("Transfers: the progress list arrives with the download windows."), this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setStyleSheet(QStringLiteral("color: #555555;"));
    layout->addWidget(m_status);
    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("listWidget"));
    // The layout installs itself on m_list, which owns it, so rows can be added through
    // listWidget()->layout().
    new QVBoxLayout(m_list);
    layout->addWidget(m_list);
}
