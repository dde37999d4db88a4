// The two passwords of the unit's SNMP user, typed masked; the SNMP page checks, masks and
// sends them.
#include "dlgSNMPPassword.h"

#include "ButtonStyles.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

namespace
{
// The new label belongs to parent, which deletes it; objectName is read as Latin-1.
QLabel *namedLabel(const char *objectName, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    return label;
}

// The echo mode only changes what is drawn: text() still returns the characters as typed, which
// on_buttonBox_accepted() relies on.
QLineEdit *passwordField(const char *objectName, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(objectName));
    field->setEchoMode(QLineEdit::Password);
    return field;
}
} // namespace

dlgSNMPPassword::dlgSNMPPassword(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgSNMPPassword"));
    setWindowTitle(QStringLiteral("Set SNMP Passwords"));
    resize(400, 91);
    auto *layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(6);
    layout->setContentsMargins(6, 6, 6, 6);
    auto *grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(4);
    grid->addWidget(namedLabel("label_3", QStringLiteral("Passwords for SNMP user snmpbridge-ro"), this), 0,
                    0, 1, 2);
    m_auth = passwordField("txtAuth", this);
    m_priv = passwordField("txtPriv", this);
    grid->addWidget(namedLabel("label", QStringLiteral("Auth"), this), 1, 0);
    grid->addWidget(m_auth, 1, 1);
    grid->addWidget(namedLabel("label_2", QStringLiteral("Priv"), this), 2, 0);
    grid->addWidget(m_priv, 2, 1);
    layout->addLayout(grid);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setStyleSheet(ButtonStyles::common());
    layout->addWidget(buttons);
    // Connects on_buttonBox_accepted() by its name to the accepted signal of the child named
    // "buttonBox", so both names must match and the box must exist by now. It also has to stand
    // before the connection to accept(): slots run in the order of connection, and the passwords
    // must be copied before the dialog ends. A further explicit connection would run the slot
    // twice.
    QMetaObject::connectSlotsByName(this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Copies both fields as typed, without trimming or checking. Cancel does not come here, so the
// passwords keep their former values.
void dlgSNMPPassword::on_buttonBox_accepted()
{
    authPassword = m_auth->text();
    privPassword = m_priv->text();
}
