/*
 * Shows a unit's SNMP state and lets the user switch SNMP and its gauge data on or off, or set the
 * SNMP user's passwords. The connection drives the page: each status report overwrites the check
 * boxes and the coloured status line. A user's click is compared with the values the connection
 * holds, and the save button turns red while they differ. Password changes are a request and a
 * later answer, tied together by m_passwordsPending, so an answer without a request is logged and
 * dropped.
 */
#include "UnitSnmpPage.h"

#include "ButtonStyles.h"
#include "DeskLog.h"
#include "SnmpMask.h"
#include "UnitNames.h"
#include "UserPrompt.h"
#include "dlgSNMPPassword.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

UnitSnmpPage::UnitSnmpPage(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("tabSNMP"));
    auto *layout = new QVBoxLayout(this);
    m_save = new QPushButton(QStringLiteral("Save settings"), this);
    m_save->setObjectName(QStringLiteral("btnSNMPSaveSettings"));
    m_save->setStyleSheet(ButtonStyles::common());
    // Like the settings it saves: usable once the unit reports its SNMP package installed.
    m_save->setEnabled(false);
    m_status = new QLabel(
        QStringLiteral("Status: NOT ACTIVE : NO ACTIVE USER (SYNC KEYS OR ASSIGN SNMP USER PASSWORD)"), this);
    m_status->setObjectName(QStringLiteral("lblSNMPStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_group = new QGroupBox(QStringLiteral("SNMP support"), this);
    m_group->setObjectName(QStringLiteral("grpSNMP"));
    m_group->setCheckable(true);
    m_group->setChecked(true);
    m_group->setEnabled(false);
    auto *inner = new QVBoxLayout(m_group);
    m_gaugeData = new QCheckBox(QStringLiteral("Enable gauge data over SNMP"), m_group);
    m_gaugeData->setObjectName(QStringLiteral("chkSNMPGaugeData"));
    m_gaugeData->setChecked(true);
    m_setPassword =
        new QPushButton(QStringLiteral("Manually set SNMP user password (not recommended)"), m_group);
    m_setPassword->setObjectName(QStringLiteral("btnSNMPSetPassword"));
    m_setPassword->setStyleSheet(ButtonStyles::common());
    inner->addWidget(m_gaugeData);
    inner->addWidget(m_setPassword, 0, Qt::AlignLeft);
    layout->addWidget(m_save, 0, Qt::AlignLeft);
    layout->addWidget(m_status);
    layout->addWidget(m_group);
    layout->addStretch(1);
    // Wires the on_<objectName>_<signal> slots to the children by name, so it has to run after the
    // children exist and have their object names. Renaming "btnSNMPSaveSettings" without renaming
    // its slot would leave the button doing nothing.
    QMetaObject::connectSlotsByName(this);
    // Without a connection the page still opens, but no report ever arrives to enable the group
    // and the save button.
    if (m_connection) {
        connect(m_connection, &SCADAConnection::snmpStatus, this, &UnitSnmpPage::handleSNMPStatus);
        connect(m_connection, &SCADAConnection::snmpPasswordSet, this, &UnitSnmpPage::handleSNMPPasswordSet);
    }
}

void UnitSnmpPage::handleSNMPStatus(bool snmpInstalled, bool snmpEnabled, bool snmpGaugeDataEnabled,
                                    QString snmpStatus)
{
    m_group->setEnabled(snmpInstalled);
    m_save->setEnabled(snmpInstalled);
    // setChecked() emits toggled but not clicked, so the clicked slots don't run for changes made
    // here. Unchecking the group also makes Qt disable the widgets inside it, the password button
    // included.
    m_group->setChecked(snmpEnabled);
    m_gaugeData->setChecked(snmpGaugeDataEnabled);
    m_status->setText(UnitNames::shownInLabel(snmpStatus, 200));
    // The colour is picked from the words of the raw status text, ignoring case, and not from the
    // flags. "SNMP is enabled" gives green, "Package not installed" gives red, and a text with
    // neither phrase gives yellow.
    if (snmpStatus.contains(QLatin1String("package not installed"), Qt::CaseInsensitive))
        m_status->setStyleSheet(QStringLiteral("background: red; color: white;"));
    else if (snmpStatus.contains(QLatin1String("is enabled"), Qt::CaseInsensitive))
        m_status->setStyleSheet(QStringLiteral("background: green; color: white;"));
    else
        m_status->setStyleSheet(QStringLiteral("background: yellow;"));
    // Needed because the new check marks raised no clicked signal; it clears or sets the red of
    // the save button for them.
    checkSNMPSettingsChanged();
}

void UnitSnmpPage::checkSNMPSettingsChanged()
{
    // Both boxes must match what the connection holds. With no connection nothing can match, so
    // the button goes red.
    const bool same = m_connection && m_group->isChecked() == m_connection->snmpEnabled() &&
                      m_gaugeData->isChecked() == m_connection->snmpGaugeDataEnabled();
    m_save->setStyleSheet(same ? ButtonStyles::common() : QStringLiteral("background:red"));
}

void UnitSnmpPage::on_grpSNMP_clicked()
{
    checkSNMPSettingsChanged();
}
void UnitSnmpPage::on_chkSNMPGaugeData_clicked()
{
    checkSNMPSettingsChanged();
}

void UnitSnmpPage::on_btnSNMPSaveSettings_clicked()
{
    // The red goes at the click, before the unit has answered; the next status report makes the
    // comparison again.
    m_save->setStyleSheet(ButtonStyles::common());
    if (m_connection)
        m_connection->setSnmpStatus(m_group->isChecked(), m_gaugeData->isChecked());
}

bool UnitSnmpPage::sendPasswords(const QString &authPassword, const QString &privPassword)
{
    // Lengths are checked on the UTF-8 bytes that are sent, so four letters "é" make 8 bytes and
    // reach the lower limit.
    const QByteArray auth = authPassword.toUtf8();
    const QByteArray priv = privPassword.toUtf8();
    if (!SnmpMask::lengthAccepted(auth) || !SnmpMask::lengthAccepted(priv)) {
        UserPrompt::critical(this, QStringLiteral("Bad Key Length"),
                             QStringLiteral("The two keys must both be between %1 and %2 characters long.")
                                 .arg(SnmpMask::MinLength)
                                 .arg(SnmpMask::MaxLength));
        return false;
    }
    // A failure here returns false without a box and leaves m_passwordsPending as it was, so no
    // answer is expected for a request that did not go out.
    if (!m_connection || !m_connection->setSnmpPasswords(auth, priv))
        return false;
    m_passwordsPending = true;
    return true;
}

void UnitSnmpPage::on_btnSNMPSetPassword_clicked()
{
    // exec() runs its own event loop, in which the page and this child dialog may be destroyed.
    // The QPointer then turns null, and the method returns without touching a member.
    QPointer<dlgSNMPPassword> dialog = new dlgSNMPPassword(this);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog)
        return;
    // Both texts are copied out because the dialog is deleted before they are used.
    const QString auth = dialog->authPassword;
    const QString priv = dialog->privPassword;
    delete dialog;
    if (accepted)
        sendPasswords(auth, priv);
}

void UnitSnmpPage::handleSNMPPasswordSet(bool success)
{
    // Only the answer to this page's request is shown.
    if (!m_passwordsPending) {
        DeskLog::line(QStringLiteral("MESSAGE_SNMP_SET_PASSWORD : answer nobody asked for; dropped"));
        return;
    }
    // Cleared before a box opens, so one request accepts one answer; a second one takes the drop
    // path above.
    m_passwordsPending = false;
    if (success) {
        if (m_connection)
            m_connection->requestSnmpStatus();
        UserPrompt::information(this, QStringLiteral("Passwords Set"), QStringLiteral("SNMP Passwords Set!"));
    } else {
        UserPrompt::critical(this, QStringLiteral("Passwords NOT Set"),
                             QStringLiteral("FAILED TO SET SNMP PASSWORDS!"));
    }
}
