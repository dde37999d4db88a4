// The port process settings page.
#include "wgtMODBUSPortConfig.h"

#include "DownloadManager.h"

#include "DeskLog.h"
#include "MODBUSMasterForms.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtMODBUSMasterSlaveTypeConfigure.h"
#include "wgtSerialLog.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace
{
// Moves one port's settings between the form, a local file and the unit, using the same file name
// at both ends. Loading runs from downloadPortConfig through fileSuccess and readPortConfig to
// setSettings; saving runs from the button through writePortConfig and fileSuccess to a restart
// request for the port's process. Both directions share m_transferId, m_uploading and m_retries,
// so the flag must be set before a transfer starts: it tells the file slots which direction has
// just ended. Which rows are visible depends first on the port and, on serial ports, also on the
// chosen type.
QString remotePath(int port)
{
    return QStringLiteral("/root/config/%1").arg(MODBUSPortFile::fileName(port));
}
} // namespace

wgtMODBUSPortConfig::wgtMODBUSPortConfig(QWidget *parent, SCADAConnection *connection, int port)
    : QWidget(parent), m_connection(connection), m_port(port)
{
    setObjectName(QStringLiteral("wgtMODBUSPortConfig"));
    setWindowTitle(QStringLiteral("Form"));
    resize(505, 249);
    auto *grid = new QGridLayout(this);
    auto label = [this](const char *name, const char *text) {
        auto *made = new QLabel(QLatin1String(text), this);
        made->setObjectName(QLatin1String(name));
        return made;
    };
    // The row number in these lists is the value that settings() and setSettings() exchange, so
    // the order of the items is part of the stored format; a new entry in the middle would shift
    // the meaning of the ones after it.
    auto combo = [this](const char *name, const QStringList &items) {
        auto *made = new QComboBox(this);
        made->setObjectName(QLatin1String(name));
        made->addItems(items);
        return made;
    };
    m_enabled = new QCheckBox(QStringLiteral("Enabled"), this);
    m_enabled->setObjectName(QStringLiteral("chkEnabled"));
    m_monitorButton = new QPushButton(QStringLiteral("Serial monitor"), this);
    m_monitorButton->setObjectName(QStringLiteral("btnSerialMonitor"));
    auto *save = new QPushButton(QStringLiteral("SAVE SETTINGS"), this);
    save->setObjectName(QStringLiteral("btnSaveSettings"));
    m_typeLabel = label("lblType", "Type");
    m_type =
        combo("cmbType",
              {QStringLiteral("RTU (Binary)"), QStringLiteral("ASCII"), QStringLiteral("ZirUDU G6 interface"),
               QStringLiteral("DGH D5251 quad 4-20mA inputs"), QStringLiteral("Morningstar RD1"),
               QStringLiteral("Serial streamer"), QStringLiteral("MODBUS master RTU"),
               QStringLiteral("WITS level 0"), QStringLiteral("DOD wireless gateway"),
               QStringLiteral("Brevant Lite relay expansion card")});
    m_slaveAddressLabel = label("lblSlaveAddress", "Slave address");
    m_slaveAddress = new QLineEdit(this);
    m_slaveAddress->setObjectName(QStringLiteral("txtSlaveAddress"));
    m_slaveIdLabel = label("lblSlaveID", "Slave ID");
    m_slaveId = new QLineEdit(this);
    m_slaveId->setObjectName(QStringLiteral("txtSlaveID"));
    m_baudLabel = label("lblBaud", "Baud");
    QStringList bauds;
    // The list comes from MODBUSPortFile so that a row here and a baudIndex there mean the same
    // rate.
    for (int rate : MODBUSPortFile::baudRates())
        bauds << QString::number(rate);
    m_baud = combo("cmbBaud", bauds);
    m_parityLabel = label("lblParity", "Parity");
    m_parity = combo("cmbParity", {QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd")});
    m_rtsLabel = label("lblRTS", "RTS control");
    m_rts = combo("cmbRTS", {QStringLiteral("RTS always on"),
                             QStringLiteral("RTS on during TX, off during RX (standard 485 mode)"),
                             QStringLiteral("RTS off during TX, on during RX (inverted 485 mode)"),
                             QStringLiteral("RTS always off")});
    m_endianLabel = label("lblEndianMode", "Endian mode");
    m_endian = combo("cmbEndianMode", wgtMODBUSMasterSlaveTypeConfigure::endianModeTexts());
    // Row 3 is what the page shows, and what a save writes, until a file is read or the user picks
    // another mode.
    m_endian->setCurrentIndex(3);
    m_portTypeLabel = label("lblPortType", "Port type");
    m_portType = combo("cmbPortType", {QStringLiteral("RS485/RS422"), QStringLiteral("RS232")});

    grid->addWidget(m_enabled, 0, 0);
    grid->addWidget(m_monitorButton, 0, 2);
    grid->addWidget(save, 0, 3);
    const std::pair<QLabel *, QWidget *> rows[] = {
        {m_typeLabel, m_type},       {m_slaveAddressLabel, m_slaveAddress},
        {m_slaveIdLabel, m_slaveId}, {m_baudLabel, m_baud},
        {m_parityLabel, m_parity},   {m_rtsLabel, m_rts},
        {m_endianLabel, m_endian},   {m_portTypeLabel, m_portType}};
    int row = 1;
    // The eight pairs fill grid rows 1 to 8, each control spanning columns 1 to 3 beneath the
    // buttons of row 0. The loop leaves row at 9, which then takes the spare height and keeps the
    // fields together at the top.
    for (const auto &[rowLabel, control] : rows) {
        grid->addWidget(rowLabel, row, 0);
        grid->addWidget(control, row, 1, 1, 3);
        ++row;
    }
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    // Binds the on_<object name>_<signal> slots, so it must come after the children exist and
    // carry their names; renaming btnSaveSettings, cmbType or btnSerialMonitor would silently drop
    // its slot. Running it after the lists are filled also keeps that filling from calling the
    // type slot.
    QMetaObject::connectSlotsByName(this);

    // This and the next block add up: the TCP master loses the addressing rows here and the serial
    // line rows below, which leaves the check box and the buttons, while the TCP server keeps
    // slave address, slave ID and endian mode.
    if (port == MODBUSPortFile::TCPMasterPort)
        for (QWidget *widget :
             {static_cast<QWidget *>(m_slaveAddressLabel), static_cast<QWidget *>(m_slaveAddress),
              static_cast<QWidget *>(m_slaveIdLabel), static_cast<QWidget *>(m_slaveId),
              static_cast<QWidget *>(m_endianLabel), static_cast<QWidget *>(m_endian)})
            widget->hide();
    if (!MODBUSPortFile::isSerialPort(port)) {
        for (QWidget *widget : {static_cast<QWidget *>(m_baudLabel), static_cast<QWidget *>(m_baud),
                                static_cast<QWidget *>(m_parityLabel), static_cast<QWidget *>(m_parity),
                                static_cast<QWidget *>(m_rtsLabel), static_cast<QWidget *>(m_rts),
                                static_cast<QWidget *>(m_typeLabel), static_cast<QWidget *>(m_type),
                                static_cast<QWidget *>(m_portTypeLabel), static_cast<QWidget *>(m_portType)})
            widget->hide();
        m_monitorButton->setText(QStringLiteral("Port monitor"));
    }
    // The page can be built without a connection; it then shows its defaults and has no restart
    // failures to listen for.
    if (connection)
        connect(connection, &SCADAConnection::modbusRestartFailed, this, &wgtMODBUSPortConfig::restartFailed);
}

QString wgtMODBUSPortConfig::configFileName(int port)
{
    return MODBUSPortFile::fileName(port);
}

// Gives an empty string while the unit has no folder name, and callers must test for that before
// they use the path.
QString wgtMODBUSPortConfig::localPath() const
{
    const QString unit = MODBUSMasterForms::unitFolder(m_connection);
    return unit.isEmpty() ? QString() : QStringLiteral("%1/%2").arg(unit, configFileName(m_port));
}

// Ports count from 0 inside the program and from 1 in the title: port 0 reads "Serial log for port
// 1". Negative ports and the TCP master get fixed names before that sum is reached.
QString wgtMODBUSPortConfig::monitorTitle(int port)
{
    if (port < 0)
        return QStringLiteral("Log for port NETRESPONDER");
    if (port == MODBUSPortFile::TCPMasterPort)
        return QStringLiteral("Log for port NETPOLLER");
    return QStringLiteral("Serial log for port %1").arg(port + 1);
}

// Hidden controls are read like visible ones, so a value that does not apply to the chosen type is
// carried along and not reset.
MODBUSPortSettings wgtMODBUSPortConfig::settings() const
{
    MODBUSPortSettings settings;
    settings.enabled = m_enabled->isChecked();
    settings.type = m_type->currentIndex();
    settings.slaveAddress = m_slaveAddress->text();
    settings.slaveId = m_slaveId->text();
    settings.baudIndex = m_baud->currentIndex();
    settings.parity = m_parity->currentIndex();
    settings.rtsMode = m_rts->currentIndex();
    settings.endianMode = m_endian->currentIndex();
    settings.portType = m_portType->currentIndex();
    return settings;
}

void wgtMODBUSPortConfig::setSettings(const MODBUSPortSettings &settings)
{
    m_enabled->setChecked(settings.enabled);
    // A changed row fires on_cmbType_currentIndexChanged, which fits the visible rows to the
    // loaded type.
    m_type->setCurrentIndex(settings.type);
    m_slaveAddress->setText(settings.slaveAddress);
    m_slaveId->setText(settings.slaveId);
    m_baud->setCurrentIndex(settings.baudIndex);
    m_parity->setCurrentIndex(settings.parity);
    m_rts->setCurrentIndex(settings.rtsMode);
    m_endian->setCurrentIndex(settings.endianMode);
    m_portType->setCurrentIndex(settings.portType);
    // The monitor button follows the loaded or saved state; ticking the box alone does not change
    // it before SAVE SETTINGS.
    m_monitorButton->setEnabled(settings.enabled);
}

void wgtMODBUSPortConfig::downloadPortConfig()
{
    // Counts requests, not attempts to start one: the callback below takes its count back before
    // calling again, so a request that had to wait goes 1, 0, 1 and still counts once.
    ++m_downloadRequests;
    const QString local = localPath();
    if (!m_connection || local.isEmpty()) {
        if (MODBUSMasterForms::retryWhenNamed(this, m_connection, [this] {
                --m_downloadRequests;
                downloadPortConfig();
            }))
            return;
        DeskLog::line(QStringLiteral("Port settings: the unit's serial number cannot name a folder"));
        return;
    }
    QDir().mkpath(QFileInfo(local).absolutePath());
    // Set before the transfer starts, so that fileSuccess reads the file and does not ask for a
    // restart.
    m_uploading = false;
    // The connection is given the address of m_transferId, which the file slots compare with the
    // id they receive.
    m_connection->downloadFile(remotePath(m_port), local, this, &m_transferId, true);
}

bool wgtMODBUSPortConfig::readPortConfig()
{
    QFile file(localPath());
    if (localPath().isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    // Starts from the form's present values, so a field that the reader leaves alone keeps what is
    // on screen. The form itself changes only after the whole read succeeded.
    MODBUSPortSettings read = settings();
    if (!MODBUSPortFile::read(&file, read))
        return false;
    setSettings(read);
    m_loaded = true;
    return true;
}

bool wgtMODBUSPortConfig::writePortConfig()
{
    const QString local = localPath();
    QString error;
    // The tests run from left to right and stop at the first failure, so the file is written only
    // once there is a connection, a path and a folder to hold it.
    if (!m_connection || local.isEmpty() || !QDir().mkpath(QFileInfo(local).absolutePath()) ||
        !MODBUSPortFile::save(local, m_port, settings(), &error)) {
        DeskLog::line(QStringLiteral("Port settings: %1").arg(error));
        saveFailed(QStringLiteral("Could not write the local port settings file."));
        return false;
    }
    // From here a success means that the port's process must be restarted, and a restart failure
    // from an earlier save is no longer reported.
    m_uploading = true;
    m_restartPending = false;
    m_connection->uploadFile(local, remotePath(m_port), this, &m_transferId);
    return true;
}

void wgtMODBUSPortConfig::saveFailed(const QString &text)
{
    UserPrompt::critical(this, QStringLiteral("Save Failed"), text);
}

void wgtMODBUSPortConfig::on_btnSaveSettings_clicked()
{
    m_retries = 0; // each save gets its own repeats
    writePortConfig();
    m_monitorButton->setEnabled(m_enabled->isChecked());
    // A port saved as disabled gives up its open traffic log, whether or not the local write
    // succeeded.
    if (!m_enabled->isChecked() && m_monitor) {
        delete m_monitor;
        m_monitor = nullptr;
    }
}

// The page has no progress display, so the reports are dropped.
void wgtMODBUSPortConfig::fileProgress(int, double) {}

void wgtMODBUSPortConfig::fileSuccess(int id)
{
    // Ids of other transfers are ignored. The second test covers the time before the first
    // transfer, when m_transferId is -1 and an id of -1 would otherwise match.
    if (id != m_transferId || m_transferId < 0)
        return;
    if (m_connection)
        m_connection->disconnectFileSignals(this);
    m_retries = 0;
    if (m_uploading) {
        // Raised before the request goes out, so that a failure reported during the call itself is
        // not missed.
        m_restartPending = true;
        if (m_connection)
            m_connection->restartMODBUSProcess(m_port);
        return;
    }
    readPortConfig();
}

void wgtMODBUSPortConfig::fileFailed(int id)
{
    if (id != m_transferId || m_transferId < 0)
        return;
    DeskLog::linef("fileFailed(%d)", id);
    if (m_connection)
        m_connection->disconnectFileSignals(this);
    // A unit without this port's file runs it on the defaults the page shows.
    if (!m_uploading && m_connection && m_connection->downloadManager() &&
        m_connection->downloadManager()->isAbsent(id))
        return;
    // The third failure in a row ends the attempts: counts 1 and 2 start the transfer again, count
    // 3 stops. A failed upload is then shown to the user, a failed download ends quietly with the
    // form as it was.
    if (++m_retries >= MaxTransferFailures) {
        if (m_uploading)
            saveFailed(QStringLiteral("The port settings could not be transferred to the unit."));
        return;
    }
    // Repeating an upload writes the local file anew from the form, so edits made since the last
    // attempt go with it.
    if (m_uploading)
        writePortConfig();
    else
        downloadPortConfig();
}

void wgtMODBUSPortConfig::restartFailed()
{
    // The signal names no port here, so a page that has not asked for a restart stays silent.
    // Clearing the flag keeps a repeated signal from showing the message twice.
    if (!m_restartPending)
        return;
    m_restartPending = false;
    saveFailed(QStringLiteral("The unit could not restart the port process."));
}

void wgtMODBUSPortConfig::on_cmbType_currentIndexChanged(int index)
{
    // The constructor has hidden the line settings of the other ports for good; going on would
    // show them again.
    if (!MODBUSPortFile::isSerialPort(m_port))
        return;
    using T = MODBUSPortSettings;
    bool address = true, id = true, endian = true, line = true, rts = true, portType = true;
    // The combo row is compared with the MODBUSPortSettings constants, so the item list in the
    // constructor must keep their order. Each case only switches off what its type does not use:
    // MasterRTU drops address, ID and endian mode but keeps baud, parity, RTS and port type, while
    // RelayCard leaves nothing but the type. RTU and ASCII reach the default and show every row.
    switch (index) {
    case T::ZirUduG6:
        address = id = endian = portType = false;
        break;
    case T::DGHD5251:
    case T::MorningstarRD1:
    case T::RelayCard:
        address = id = endian = line = rts = portType = false;
        break;
    case T::SerialStreamer:
    case T::MasterRTU:
    case T::WITSLevel0:
        address = id = endian = false;
        break;
    case T::DODGateway:
        id = endian = rts = false;
        break;
    default:
        break;
    }
    m_slaveAddressLabel->setVisible(address);
    m_slaveAddress->setVisible(address);
    m_slaveIdLabel->setVisible(id);
    m_slaveId->setVisible(id);
    m_endianLabel->setVisible(endian);
    m_endian->setVisible(endian);
    for (QWidget *widget : {static_cast<QWidget *>(m_baudLabel), static_cast<QWidget *>(m_baud),
                            static_cast<QWidget *>(m_parityLabel), static_cast<QWidget *>(m_parity)})
        widget->setVisible(line);
    m_rtsLabel->setVisible(rts);
    m_rts->setVisible(rts);
    m_portTypeLabel->setVisible(portType);
    m_portType->setVisible(portType);
}

void wgtMODBUSPortConfig::on_btnSerialMonitor_clicked()
{
    // One log per page: a further click brings back the dialog that is still open.
    if (m_monitor) {
        m_monitor->show();
        return;
    }
    auto *log = new wgtSerialLog(m_connection, m_port, this);
    m_monitor = new WidgetDialog(this, monitorTitle(m_port), log, 400, 450);
    connect(m_monitor, &WidgetDialog::closed, log, &QWidget::close);
    // WA_DeleteOnClose deletes the dialog later, from the event loop. Until then the QPointer
    // would still be set, so serialLogClosed clears it at once and the next click builds a new
    // log.
    connect(m_monitor, &WidgetDialog::closed, this, &wgtMODBUSPortConfig::serialLogClosed);
    m_monitor->resize(760, 550);
    m_monitor->setAttribute(Qt::WA_DeleteOnClose);
    m_monitor->show();
}

void wgtMODBUSPortConfig::serialLogClosed()
{
    m_monitor = nullptr;
}
