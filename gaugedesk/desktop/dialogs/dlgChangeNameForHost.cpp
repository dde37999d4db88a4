/*
 * Builds a small dialog around one name field and keeps the typed text for the caller. The address
 * passed in decides its look: the address that stands for folders turns it into a folder dialog,
 * and another one is shown above the field. OK copies the field into name and then closes the
 * dialog, so name is to be read after the dialog was accepted. Cancel leaves name as it was, which
 * is empty at first.
 */
#include "dlgChangeNameForHost.h"

#include "DeviceListEntry.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QVBoxLayout>

dlgChangeNameForHost::dlgChangeNameForHost(const QString &address, const QString &initialName,
                                           QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgChangeNameForHost"));
    resize(400, 121);
    setWindowTitle(QStringLiteral("Rename Host Entry"));
    auto *layout = new QVBoxLayout(this);
    auto *hostAddress = new QLabel(QStringLiteral("Host address: xxx"), this);
    hostAddress->setObjectName(QStringLiteral("lblHostAddress"));
    layout->addWidget(hostAddress);
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("Name"), this);
    label->setObjectName(QStringLiteral("label"));
    m_name = new QLineEdit(initialName, this);
    m_name->setObjectName(QStringLiteral("txtName"));
    row->addWidget(label);
    row->addWidget(m_name, 1);
    layout->addLayout(row);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    layout->addWidget(buttons);
    // Slots run in the order they were connected: name has to be filled before accept() ends the
    // dialog and its caller goes on.
    connect(buttons, &QDialogButtonBox::accepted, this, &dlgChangeNameForHost::on_buttonBox_accepted);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // A folder has no address to show; the hidden label takes no room in the layout.
    if (address == DeviceListEntry::folderHost()) {
        hostAddress->hide();
        setWindowTitle(QStringLiteral("Change Folder Name"));
    } else {
        hostAddress->setText(QStringLiteral("Host address: %1").arg(address));
    }
}

void dlgChangeNameForHost::on_buttonBox_accepted()
{
    name = m_name->text();
}
