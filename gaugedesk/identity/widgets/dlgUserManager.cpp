#include "dlgUserManager.h"

#include "PlaceholderPage.h"
#include "SCADAConnection.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

dlgUserManager::dlgUserManager(SCADAConnection *connection, QWidget *parent)
    : QDialog(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("dlgUserManager"));
    setWindowTitle(QStringLiteral("Users"));
    setMinimumSize(400, 220);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new PlaceholderPage(QStringLiteral("userManagerPlaceholder"), QStringLiteral("Unit users"),
                                          QStringLiteral("The unit's user accounts cannot be viewed or changed "
                                                         "in this version."),
                                          this));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    if (m_connection)
        connect(m_connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
}
