#include "wgtSCADAConnection.h"

#include "SCADAConnection.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

wgtSCADAConnection::wgtSCADAConnection(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("wgtSCADAConnection"));
    if (m_connection) {
        m_connection->setParent(nullptr);
        m_connection->setConnectionWindow(this);
    }
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(m_connection ? m_connection->hostName() : QString(), this);
    label->setObjectName(QStringLiteral("unitHostLabel"));
    layout->addWidget(label);
    layout->addStretch(1);
}

wgtSCADAConnection::~wgtSCADAConnection()
{
    if (m_connection) {
        m_connection->setConnectionWindow(nullptr);
        m_connection->deleteLater();
    }
}
