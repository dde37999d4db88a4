// The wireless board's page.
#include "wgtWireless.h"

#include "CardPanelLook.h"
#include "PanelTexts.h"
#include "SCADAConnection.h"
#include "UnitNames.h"
#include "WirelessController.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

// Shows the modem's and Wi-Fi module's state on one tab and their switches on another, the second
// being removed for users without "control". This helper makes the named labels, and the handlers
// later find them by those names with findChild, so a renamed label must be renamed in its handler
// as well. It appends to the parent's layout, which therefore has to exist before the first call.
// Plain text format keeps markup in strings from the unit from being rendered. Saving sends both
// switches and the channel in one call.
QLabel *wgtWireless::label(QWidget *parent, const char *name, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::PlainText); // texts from the unit
    parent->layout()->addWidget(l);
    return l;
}

namespace
{
// The rows of a group stay together at its top.
void endGroup(QGroupBox *group)
{
    // The cast holds only for groups given a QVBoxLayout, as those on this page are.
    static_cast<QVBoxLayout *>(group->layout())->addStretch(1);
}
} // namespace

wgtWireless::wgtWireless(WirelessController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    resize(513, 270);
    auto *outer = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    outer->addWidget(m_tabs);

    // Created without a parent; addTab takes it into the tab widget, and from then on findChild on
    // the page reaches its labels.
    auto *status = new QWidget;
    status->setObjectName(QStringLiteral("status"));
    auto *statusLayout = new QHBoxLayout(status);
    auto *modemStatus = new QGroupBox(QStringLiteral("LTE Cat-M1 modem"), status);
    modemStatus->setObjectName(QStringLiteral("grpModemStatus"));
    // Passing the group to the constructor installs the layout, which label() then finds through
    // parent->layout().
    new QVBoxLayout(modemStatus);
    // The texts given here are placeholders until the controller's signals arrive.
    label(modemStatus, "lblModemStatus", QStringLiteral("Status: Online"));
    label(modemStatus, "lblModemRSSI", QStringLiteral("Signal strength: <rssi>"));
    label(modemStatus, "lblNetwork_2", QStringLiteral("Network: Verizon"));
    label(modemStatus, "lblModemTX", QStringLiteral("TX bytes: <tx bytes>"));
    label(modemStatus, "lblModemIP", QStringLiteral("Modem IP: <ip>"));
    label(modemStatus, "lblModemRX", QStringLiteral("RX bytes: <rx bytes>"));
    endGroup(modemStatus);
    statusLayout->addWidget(modemStatus);
    auto *wifiStatus = new QGroupBox(QStringLiteral("W-Fi module"), status);
    wifiStatus->setObjectName(QStringLiteral("grpWifiStatus"));
    new QVBoxLayout(wifiStatus);
    label(wifiStatus, "lblWifiStatus", QStringLiteral("Status: ENABLED"));
    label(wifiStatus, "lblWifiSSID", QStringLiteral("SSID: <SSID>"));
    label(wifiStatus, "lblWifiChannel", QStringLiteral("Channel: <channel>"));
    label(wifiStatus, "lblWifiIP", QStringLiteral("Wi-Fi IP: <ip>"));
    label(wifiStatus, "lblWifiMAC", QStringLiteral("Wi-Fi MAC: <mac>"));
    endGroup(wifiStatus);
    statusLayout->addWidget(wifiStatus);
    m_tabs->addTab(status, QStringLiteral("Status"));

    auto *config = new QWidget;
    config->setObjectName(QStringLiteral("config"));
    auto *configLayout = new QVBoxLayout(config);
    auto *save = new QPushButton(QStringLiteral("SAVE SETTINGS"), config);
    save->setObjectName(QStringLiteral("btnSaveSettings"));
    configLayout->addWidget(save);
    auto *groups = new QHBoxLayout;
    m_modem = new QGroupBox(QStringLiteral("LTE Cat-M1 modem"), config);
    m_modem->setObjectName(QStringLiteral("grpModem"));
    // The check box in the title is the modem's on/off switch, read on saving. Qt also disables
    // the group's contents while it is unchecked.
    m_modem->setCheckable(true);
    m_modem->setChecked(true);
    new QVBoxLayout(m_modem);
    label(m_modem, "lblSIM", QStringLiteral("SIM: <sim>"));
    label(m_modem, "lblNetwork", QStringLiteral("Network: Verizon"));
    label(m_modem, "lblIMEI", QStringLiteral("IMEI: <imei>"));
    label(m_modem, "lblCID", QStringLiteral("Cell site ID: <cid>"));
    label(m_modem, "lblTAC", QStringLiteral("TAC: <tac>"));
    label(m_modem, "lblLocation", QStringLiteral("Est. location: <lat & long>"));
    // Placed before the buttons are added, so the stretch pushes them to the bottom of the group
    // while the labels stay at the top.
    endGroup(m_modem);
    for (auto [name, caption] :
         {std::pair<const char *, const char *>{"btnModemActivate", "ACTIVATE SIM CARD"},
          {"btnModemDeactivate", "DEACTIVATE SIM CARD"},
          {"btnCheckDataUsage", "Check SIM data usage"}}) {
        auto *b = new QPushButton(QLatin1String(caption), m_modem);
        b->setObjectName(QLatin1String(name));
        m_modem->layout()->addWidget(b);
    }
    groups->addWidget(m_modem);
    m_wifi = new QGroupBox(QStringLiteral("Wi-Fi module"), config);
    m_wifi->setObjectName(QStringLiteral("grpWifi"));
    m_wifi->setCheckable(true);
    m_wifi->setChecked(true);
    new QVBoxLayout(m_wifi);
    label(m_wifi, "label", QStringLiteral("Wi-Fi channel"));
    // The box must be filled in the order the PanelTexts channel functions expect, since the
    // position is not the channel: 6 is entry 0, 11 is entry 1 and 1 is entry 2.
    m_channel = new QComboBox(m_wifi);
    m_channel->setObjectName(QStringLiteral("cmbWifiChannel"));
    m_channel->addItems({QStringLiteral("6"), QStringLiteral("11"), QStringLiteral("1")});
    m_wifi->layout()->addWidget(m_channel);
    auto *search = new QPushButton(QStringLiteral("Start Wi-Fi channel search"), m_wifi);
    search->setObjectName(QStringLiteral("btnWifiChannelSearch"));
    m_wifi->layout()->addWidget(search);
    endGroup(m_wifi);
    groups->addWidget(m_wifi);
    configLayout->addLayout(groups);
    m_tabs->addTab(config, QStringLiteral("Settings"));
    m_tabs->setCurrentIndex(0);
    // Runs after both addTab calls, because only then are the buttons descendants of this page and
    // can be matched to their slots.
    QMetaObject::connectSlotsByName(this);

    // removeTab takes the page out of view without deleting it. Its widgets remain children of the
    // tab widget, so the handlers can still write to the labels and switches on it.
    if (!CardPanelLook::hasPermission("control"))
        m_tabs->removeTab(m_tabs->indexOf(config));
    connect(controller, &WirelessController::modemInfo, this, &wgtWireless::handleModemInfo);
    connect(controller, &WirelessController::modemStatus, this, &wgtWireless::handleModemStatus);
    connect(controller, &WirelessController::wifiInfo, this, &wgtWireless::handleWifiInfo);
    connect(controller, &WirelessController::wifiStatus, this, &wgtWireless::handleWifiStatus);
}

// Takes over the modem's switch and identity. The check box is overwritten, so a change not yet
// saved is lost when this arrives.
void wgtWireless::handleModemInfo(int enabled, QString imei, QString simid, QString ip)
{
    m_modem->setChecked(enabled != 0);
    // Only the powered-off case is written here; for a modem that is on, the text comes from
    // handleModemStatus. Both write the same label, so the later signal wins.
    if (enabled == 0)
        findChild<QLabel *>(QStringLiteral("lblModemStatus"))->setText(QStringLiteral("Status: Powered off"));
    // Strings reported by the unit pass through shownInLabel before display, here and in
    // handleWifiInfo.
    findChild<QLabel *>(QStringLiteral("lblIMEI"))
        ->setText(QStringLiteral("IMEI: %1").arg(UnitNames::shownInLabel(imei, 40)));
    findChild<QLabel *>(QStringLiteral("lblSIM"))
        ->setText(QStringLiteral("ICCID: %1").arg(UnitNames::shownInLabel(simid, 40)));
    findChild<QLabel *>(QStringLiteral("lblModemIP"))
        ->setText(QStringLiteral("IP: %1").arg(UnitNames::shownInLabel(ip, 40)));
}

// Fills labels on both tabs: signal, status and byte counts on the status tab, TAC and cell ID on
// the settings tab.
void wgtWireless::handleModemStatus(int rssi, int status, int tac, int cid, int txBytes, int rxBytes)
{
    findChild<QLabel *>(QStringLiteral("lblModemRSSI"))->setText(PanelTexts::rssiText(rssi));
    findChild<QLabel *>(QStringLiteral("lblModemStatus"))->setText(PanelTexts::modemStatusText(status));
    findChild<QLabel *>(QStringLiteral("lblTAC"))->setText(PanelTexts::tacText(tac));
    findChild<QLabel *>(QStringLiteral("lblCID"))->setText(PanelTexts::cidText(cid));
    findChild<QLabel *>(QStringLiteral("lblModemTX"))->setText(QStringLiteral("TX bytes: %1").arg(txBytes));
    findChild<QLabel *>(QStringLiteral("lblModemRX"))->setText(QStringLiteral("RX bytes: %1").arg(rxBytes));
    // The signal carries no position, so the label with its placeholder is hidden from the first
    // status on.
    findChild<QLabel *>(QStringLiteral("lblLocation"))->hide();
}

void wgtWireless::handleWifiInfo(int enabled, int channel, QString ssid, QString mac, QString ip)
{
    // Sets the switch on the settings tab, while the label below reports the same state on the
    // status tab, the only one some users see.
    m_wifi->setChecked(enabled != 0);
    findChild<QLabel *>(QStringLiteral("lblWifiStatus"))
        ->setText(QStringLiteral("Status: %1")
                      .arg(enabled ? QStringLiteral("Enabled") : QStringLiteral("Powered off")));
    findChild<QLabel *>(QStringLiteral("lblWifiChannel"))
        ->setText(QStringLiteral("Channel: %1").arg(channel));
    // Turns the channel number into a position in the box; on_btnSaveSettings_clicked uses the
    // reverse function, and the two must agree.
    m_channel->setCurrentIndex(PanelTexts::wifiChannelEntry(channel));
    findChild<QLabel *>(QStringLiteral("lblWifiSSID"))
        ->setText(QStringLiteral("SSID: %1").arg(UnitNames::shownInLabel(ssid, 40)));
    findChild<QLabel *>(QStringLiteral("lblWifiMAC"))
        ->setText(QStringLiteral("Wi-Fi MAC: %1").arg(UnitNames::shownInLabel(mac, 40)));
    findChild<QLabel *>(QStringLiteral("lblWifiIP"))
        ->setText(QStringLiteral("Wi-Fi IP: %1").arg(UnitNames::shownInLabel(ip, 40)));
}

// The connection count and byte totals are not displayed; the slot only receives the signal.
void wgtWireless::handleWifiStatus(int, int, int) {}

void wgtWireless::on_btnSaveSettings_clicked()
{
    // Asked again at the click, since the permission may have changed after the page was built.
    if (!CardPanelLook::hasPermission("control"))
        return;
    // The channel is sent even with the Wi-Fi switch off, because a disabled box still reports its
    // current entry.
    m_controller->applySettings(m_modem->isChecked(), m_wifi->isChecked(),
                                PanelTexts::wifiChannelOfEntry(m_channel->currentIndex()));
}
