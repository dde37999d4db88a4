/*
 * Edits a unit's network settings and sends them as one record. networkSettingsFromForm turns the
 * form into a record and, as a side effect, writes the automatic netmask and broadcast into their
 * boxes. Edits lead to checkNetworkSettingsChanged, which compares that record with the stored one
 * and colours the save button. Save validates the texts, sends the record and counts the answer it
 * awaits, which handleSettingsAnswer then reports. m_formDepth keeps the form's own writes from
 * starting another check.
 */
#include "UnitNetworkPage.h"

#include "ButtonStyles.h"
#include "NetworkRecord.h"
#include "UserPrompt.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace
{
template <typename T> T *named(T *widget, const char *objectName)
{
    widget->setObjectName(QLatin1String(objectName));
    return widget;
}
} // namespace

UnitNetworkPage::UnitNetworkPage(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("tabSetup"));
    auto *grid = new QGridLayout(this);
    m_ipLabel = named(new QLabel(QStringLiteral("IP address"), this), "lblIPAddress");
    m_ip = named(new QLineEdit(this), "txtIPAddress");
    m_netmaskLabel = named(new QLabel(QStringLiteral("Netmask"), this), "lblNetmask");
    m_netmask = named(new QLineEdit(this), "txtNetmask");
    m_autoNetmask = named(new QCheckBox(QStringLiteral("Auto"), this), "chkAutoNetmask");
    m_broadcastLabel = named(new QLabel(QStringLiteral("Broadcast"), this), "lblBroadcast");
    m_broadcast = named(new QLineEdit(this), "txtBroadcast");
    m_autoBroadcast = named(new QCheckBox(QStringLiteral("Auto"), this), "chkAutoBroadcast");
    m_gatewayLabel = named(new QLabel(QStringLiteral("Gateway"), this), "lblGateway");
    m_gateway = named(new QLineEdit(this), "txtGateway");
    m_nameserverLabel = named(new QLabel(QStringLiteral("Nameserver"), this), "lblNameserver");
    m_nameserver = named(new QLineEdit(this), "txtNameserver");
    m_useDhcp = named(new QCheckBox(QStringLiteral("Use DHCP"), this), "chkUseDHCP");
    m_save = named(new QPushButton(QStringLiteral("Save settings"), this), "btnSaveNetworkSettings");
    m_save->setStyleSheet(ButtonStyles::common());
    grid->addWidget(m_ipLabel, 0, 0);
    grid->addWidget(m_ip, 0, 1);
    grid->addWidget(m_netmaskLabel, 1, 0);
    grid->addWidget(m_netmask, 1, 1);
    grid->addWidget(m_autoNetmask, 1, 2);
    grid->addWidget(m_broadcastLabel, 2, 0);
    grid->addWidget(m_broadcast, 2, 1);
    grid->addWidget(m_autoBroadcast, 2, 2);
    grid->addWidget(m_gatewayLabel, 3, 0);
    grid->addWidget(m_gateway, 3, 1);
    grid->addWidget(m_nameserverLabel, 4, 0);
    grid->addWidget(m_nameserver, 4, 1);
    grid->addWidget(m_useDhcp, 5, 1);
    grid->addWidget(m_save, 6, 1, Qt::AlignLeft);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(7, 1);
    m_autoNetmask->setChecked(true);
    m_autoBroadcast->setChecked(true);
    // Connects the on_<object>_<signal> slots by object name, so widgets and slots must be renamed
    // together.
    QMetaObject::connectSlotsByName(this);
    if (m_connection) {
        connect(m_connection, &SCADAConnection::networkSettings, this,
                &UnitNetworkPage::handleNetworkSettings);
        connect(m_connection, &SCADAConnection::networkSettingsAnswered, this,
                &UnitNetworkPage::handleSettingsAnswer);
    }
}

SCADANetworkSettings UnitNetworkPage::networkSettingsFromForm()
{
    // While this is above zero the netmask and broadcast textChanged slots do nothing. Without it
    // the setText calls below would start checkNetworkSettingsChanged, which calls this method
    // again.
    ++m_formDepth;
    SCADANetworkSettings settings;
    settings.dhcp = m_useDhcp->isChecked() ? 1 : 0;
    // Done before the texts are parsed, so the record takes the automatic mask and not what the
    // box held. With DHCP on, the netmask and broadcast texts are left alone and still go into the
    // record.
    if (!settings.dhcp && m_autoNetmask->isChecked())
        m_netmask->setText(QStringLiteral("255.255.255.0"));
    settings.ip = NetworkRecord::ipFromText(m_ip->text());
    settings.netmask = NetworkRecord::ipFromText(m_netmask->text());
    settings.broadcast = NetworkRecord::ipFromText(m_broadcast->text());
    settings.gateway = NetworkRecord::ipFromText(m_gateway->text());
    settings.nameserver = NetworkRecord::ipFromText(m_nameserver->text());
    // Comes last because it needs the parsed address and mask. It replaces the broadcast read from
    // the box above and shows the result there.
    if (!settings.dhcp && m_autoBroadcast->isChecked()) {
        settings.broadcast = NetworkRecord::broadcastFor(settings.ip, settings.netmask);
        m_broadcast->setText(ipv4ToString(settings.broadcast));
    }
    --m_formDepth;
    return settings;
}

QString UnitNetworkPage::invalidField() const
{
    const struct {
        QLineEdit *field;
        const char *caption;
    } fields[] = {{m_ip, "IP address"},
                  {m_netmask, "Netmask"},
                  {m_broadcast, "Broadcast"},
                  {m_gateway, "Gateway"},
                  {m_nameserver, "Nameserver"}};
    // Checks the texts and not the record, and stops at the first bad one, so the order of this
    // table decides which field is named.
    for (const auto &f : fields)
        if (!NetworkRecord::isValidAddress(f.field->text()))
            return QLatin1String(f.caption);
    if (!NetworkRecord::isContiguousNetmask(NetworkRecord::ipFromText(m_netmask->text())))
        return QStringLiteral("Netmask");
    return QString();
}

void UnitNetworkPage::checkNetworkSettingsChanged()
{
    // Not a pure comparison: building the record may rewrite the netmask and broadcast boxes.
    const SCADANetworkSettings form = networkSettingsFromForm();
    // Without a connection the form is compared with a default record.
    const SCADANetworkSettings stored =
        m_connection ? m_connection->storedNetworkSettings() : SCADANetworkSettings();
    const bool same = NetworkRecord::toBytes(form) == NetworkRecord::toBytes(stored);
    m_save->setStyleSheet(same ? ButtonStyles::common() : QStringLiteral("background:red"));
}

void UnitNetworkPage::updateEnabled()
{
    const bool manual = !m_useDhcp->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{m_ipLabel, m_ip, m_netmaskLabel, m_broadcastLabel,
                                                       m_gatewayLabel, m_gateway, m_nameserverLabel,
                                                       m_nameserver, m_autoNetmask, m_autoBroadcast})
        w->setEnabled(manual);
    // These two boxes are left out of the loop because they need both conditions: DHCP off and
    // their own Auto box unticked. With DHCP off and Auto ticked, the label is enabled but the box
    // is not.
    m_netmask->setEnabled(manual && !m_autoNetmask->isChecked());
    m_broadcast->setEnabled(manual && !m_autoBroadcast->isChecked());
    // Also brings the texts up to date, since ticking an Auto box must fill in its value at once.
    checkNetworkSettingsChanged();
}

void UnitNetworkPage::handleNetworkSettings(bool useDHCP, QString ip, QString netmask, QString broadcast,
                                            QString gateway, QString nameserver)
{
    m_useDhcp->setChecked(useDHCP);
    m_ip->setText(ip);
    m_netmask->setText(netmask);
    m_broadcast->setText(broadcast);
    m_gateway->setText(gateway);
    m_nameserver->setText(nameserver);
    // setChecked does not send clicked, so the enabled states have to be refreshed here.
    updateEnabled();
    checkNetworkSettingsChanged();
    if (m_netmask->text() != netmask) {
        m_autoNetmask->setChecked(false);
        m_netmask->setEnabled(true);
        m_netmask->setText(netmask);
    }
    // Must follow the netmask step. Putting the mask back runs the change check, which works out
    // an automatic broadcast again from that mask. Only a broadcast that still differs then is
    // kept as a manual one.
    if (m_broadcast->text() != broadcast) {
        m_autoBroadcast->setChecked(false);
        m_broadcast->setEnabled(true);
        m_broadcast->setText(broadcast);
    }
}

void UnitNetworkPage::on_chkUseDHCP_clicked()
{
    updateEnabled();
}
void UnitNetworkPage::on_chkAutoNetmask_clicked()
{
    updateEnabled();
}
void UnitNetworkPage::on_chkAutoBroadcast_clicked()
{
    updateEnabled();
}
// The address, gateway and name server slots need no m_formDepth test, because
// networkSettingsFromForm never writes those boxes.
void UnitNetworkPage::on_txtIPAddress_textChanged()
{
    checkNetworkSettingsChanged();
}
void UnitNetworkPage::on_txtGateway_textChanged()
{
    checkNetworkSettingsChanged();
}
void UnitNetworkPage::on_txtNameserver_textChanged()
{
    checkNetworkSettingsChanged();
}

void UnitNetworkPage::on_txtNetmask_textChanged()
{
    // Above zero the text was written by networkSettingsFromForm and not by the user, so no new
    // check is started.
    if (m_formDepth == 0)
        checkNetworkSettingsChanged();
}

void UnitNetworkPage::on_txtBroadcast_textChanged()
{
    if (m_formDepth == 0)
        checkNetworkSettingsChanged();
}

void UnitNetworkPage::on_btnSaveNetworkSettings_clicked()
{
    // Must run before invalidField, which reads the boxes this call fills. Otherwise an outdated
    // automatic text could be the one checked.
    const SCADANetworkSettings settings = networkSettingsFromForm();
    const QString bad = invalidField();
    if (!bad.isEmpty()) {
        UserPrompt::warning(this, QStringLiteral("Invalid Network Settings"),
                            bad == QLatin1String("Netmask") &&
                                    NetworkRecord::isValidAddress(m_netmask->text())
                                ? QStringLiteral("The netmask must be a contiguous run of ones (such as "
                                                 "255.255.255.0). Nothing was sent.")
                                : QStringLiteral("%1 must be four numbers from 0 to 255 separated by dots. "
                                                 "Nothing was sent.")
                                      .arg(bad));
        return;
    }
    // A unit given no address or no netmask cannot be reached again.
    if (!m_useDhcp->isChecked() && (settings.ip == 0 || settings.netmask == 0)) {
        UserPrompt::warning(
            this, QStringLiteral("Invalid Network Settings"),
            QStringLiteral("%1 must not be 0.0.0.0. Nothing was sent.")
                .arg(settings.ip == 0 ? QStringLiteral("IP address") : QStringLiteral("Netmask")));
        return;
    }
    if (!m_connection)
        return;
    // Only a record for which the call returns true is counted, so a failed send leaves no answer
    // awaited. Two sends before the first answer make the count 2, and each answer then gets its
    // own message.
    if (m_connection->setNetworkSettings(settings))
        ++m_awaitedReplies;
}

void UnitNetworkPage::handleSettingsAnswer(bool accepted, const QString &refusal)
{
    // An answer that no send from this page is waiting for is ignored, which also keeps the count
    // from going below zero.
    if (m_awaitedReplies == 0)
        return;
    // Counted off before the message is shown, so the count is already right if another answer
    // comes while the message is open.
    --m_awaitedReplies;
    if (accepted)
        UserPrompt::information(
            this, QStringLiteral("Reboot Required"),
            QStringLiteral("You must reboot the Strovik Lite for the network changes to take effect."));
    else
        UserPrompt::warning(this, QStringLiteral("Network Settings Refused"), refusal);
}
