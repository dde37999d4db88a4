#include "dlgSNMPPassword.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>

dlgSNMPPassword::dlgSNMPPassword(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgSNMPPassword"));
    setWindowTitle(QStringLiteral("SNMP Password"));
    auto *form = new QFormLayout(this);
    m_auth = new QLineEdit(this);
    m_auth->setObjectName(QStringLiteral("txtAuth"));
    m_auth->setEchoMode(QLineEdit::Password);
    m_priv = new QLineEdit(this);
    m_priv->setObjectName(QStringLiteral("txtPriv"));
    m_priv->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Authentication password"), m_auth);
    form->addRow(QStringLiteral("Privacy password"), m_priv);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    form->addRow(buttons);
    QMetaObject::connectSlotsByName(this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void dlgSNMPPassword::on_buttonBox_accepted()
{
    authPassword = m_auth->text();
    privPassword = m_priv->text();
}
