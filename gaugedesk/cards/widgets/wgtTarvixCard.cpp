// The sensor hub's page.
#include "wgtTarvixCard.h"

#include "CardController.h"
#include "CardPanelLook.h"
#include "DeskLog.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"

#include <QtCore/QDateTime>
#include <QtCore/QtEndian>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <cstring>

namespace
{
// Must agree with case 3 in sensorTypeText; showKFactorColumn uses it to decide whether the K
// factor column is shown.
constexpr int FlowType = 3;

// Reads four little-endian bytes as a float; the caller must make sure all four exist. Going
// through an integer gives the right byte order on any host, and memcpy avoids an unaligned or
// aliased read. Bytes 00 00 80 3F become 0x3F800000, which is 1.0.
float floatAt(const char *bytes)
{
    const quint32 bits = qFromLittleEndian<quint32>(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QString number(float value)
{
    return QString::number(double(value), 'f', 6);
}
} // namespace

// Builds the readings tab and the configuration tab. Readings come in through setSensorList and
// setReadings; settings come in as a raw block through gotConfig, are edited in the controls, and
// go back encoded on save. The block in m_config is the reference the controls are compared with.
wgtTarvixCard::wgtTarvixCard(TarvixCardController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    resize(518, 311);
    auto *outer = new QVBoxLayout(this);
    auto *tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    outer->addWidget(tabs);

    auto *readings = new QWidget;
    readings->setObjectName(QStringLiteral("tabTarvix"));
    auto *readingsLayout = new QVBoxLayout(readings);
    m_table = new QTableWidget(0, 5, readings);
    m_table->setObjectName(QStringLiteral("tableTarvix"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Channel"),
                                        QStringLiteral("Type"), QStringLiteral("Reading"),
                                        QStringLiteral("K factor")});
    m_table->setAlternatingRowColors(true);
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CardPanelLook::styleTable(m_table);
    readingsLayout->addWidget(m_table);
    tabs->addTab(readings, QStringLiteral("Sensor readings"));

    auto *config = new QWidget;
    config->setObjectName(QStringLiteral("tabConfig"));
    auto *configLayout = new QVBoxLayout(config);
    m_save = new QPushButton(QStringLiteral("SAVE SETTINGS"), config);
    m_save->setObjectName(QStringLiteral("btnSaveSettings"));
    configLayout->addWidget(m_save);
    auto *form = new QFormLayout;
    // The object names given by these two helpers are what connectSlotsByName looks up, so they
    // are more than labels.
    auto line = [](QWidget *parent, const char *name) {
        auto *edit = new QLineEdit(parent);
        edit->setObjectName(QLatin1String(name));
        return edit;
    };
    auto combo = [](QWidget *parent, const char *name, const QStringList &items) {
        auto *box = new QComboBox(parent);
        box->setObjectName(QLatin1String(name));
        box->addItems(items);
        return box;
    };
    m_sampleRate = line(config, "txtSampleRate");
    form->addRow(QStringLiteral("Seconds per sample"), m_sampleRate);
    // For this and the other combo boxes the index itself is the setting's value, in showSettings
    // and in controls(), so reordering the entries changes what is saved.
    m_pressureUnits = combo(config, "cmbPressureUnits", {QStringLiteral("kPa"), QStringLiteral("psi")});
    form->addRow(QStringLiteral("Pressure units"), m_pressureUnits);
    m_tempUnits = combo(config, "cmbTempUnits", {QStringLiteral("Celcius"), QStringLiteral("Fahrenheit")});
    form->addRow(QStringLiteral("Temperature units"), m_tempUnits);
    m_pressureMode = combo(config, "cmbPressureMode",
                           {QStringLiteral("Add absolute offset"), QStringLiteral("Gauge reading")});
    form->addRow(QStringLiteral("Pressure mode"), m_pressureMode);
    m_offset = line(config, "txtAbsoluteOffset");
    form->addRow(QStringLiteral("Absolute offset"), m_offset);
    m_flowUnits = line(config, "txtFlowUnits");
    form->addRow(QStringLiteral("Flow units"), m_flowUnits);
    m_gsmId = line(config, "txtGSMID");
    form->addRow(QStringLiteral("GSM ID"), m_gsmId);
    configLayout->addLayout(form);

    m_communication = new QGroupBox(QStringLiteral("Change communication settings"), config);
    m_communication->setObjectName(QStringLiteral("groupBox"));
    m_communication->setCheckable(true);
    // An unchecked group box disables its children, so the link settings stay locked until the
    // user ticks it. Unchecking it before the slots are connected keeps on_groupBox_toggled from
    // running during construction.
    m_communication->setChecked(false);
    auto *comms = new QFormLayout(m_communication);
    auto *warning = new QLabel(m_communication);
    warning->setObjectName(QStringLiteral("lblWarning"));
    warning->setWordWrap(true);
    warning->setMinimumHeight(40);
    // The serial number in the text is the slot less 7, so slot 8 is shown as Serial 1.
    warning->setText(
        QStringLiteral("WARNING: Changing these settings without also changing the settings under "
                       "System->Serial %1 can result in a loss of communication with the DOD gateway!")
            .arg(controller->slot() - 7));
    comms->addRow(warning);
    m_address = line(m_communication, "txtAddress");
    comms->addRow(QStringLiteral("Slave address"), m_address);
    m_portMode = combo(m_communication, "cmbPortMode", {QStringLiteral("RS485"), QStringLiteral("RS232")});
    comms->addRow(QStringLiteral("Port mode"), m_portMode);
    m_baud =
        combo(m_communication, "cmbBaudRate",
              {QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
               QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("51200")});
    comms->addRow(QStringLiteral("Baud rate"), m_baud);
    m_parity = combo(m_communication, "cmbParity",
                     {QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd")});
    comms->addRow(QStringLiteral("Parity"), m_parity);
    m_stopBits = combo(m_communication, "cmbStopBits", {QStringLiteral("One"), QStringLiteral("Two")});
    comms->addRow(QStringLiteral("Stop bits"), m_stopBits);
    configLayout->addWidget(m_communication);
    configLayout->addStretch(1);
    tabs->addTab(config, QStringLiteral("Configuration"));
    tabs->setCurrentIndex(0);
    // Has to come after the widgets are built and parented, as it finds only children that exist
    // at this moment.
    QMetaObject::connectSlotsByName(this);
    // Nothing to save until the hub's configuration has been shown.
    m_save->setEnabled(false);
}

// A code outside 0 to 4 is shown between question marks, so 9 reads "?9?" and the raw value is not
// lost.
QString wgtTarvixCard::sensorTypeText(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("None");
    case 1:
        return QStringLiteral("Pressure");
    case 2:
        return QStringLiteral("Temperature");
    case 3:
        return QStringLiteral("Flow");
    case 4:
        return QStringLiteral("P+T");
    default:
        return QStringLiteral("?%1?").arg(type);
    }
}

// Fills a table row from the channel's 8-byte entry in m_sensors: byte 1 is the sensor type and
// bytes 2 to 5 the name. Row and channel index are separate, because the table lists only some
// channels. m_sensors must reach to the end of that entry.
void wgtTarvixCard::fillRow(int row, int channelIndex)
{
    const char *entry = m_sensors.constData() + 8 * channelIndex;
    // A four-character name fills its field with no terminator, so the length is given explicitly.
    // A shorter one is cut at its first zero byte: "T1" followed by two zeros becomes "T1".
    QByteArray name(entry + 2, 4);
    const int end = name.indexOf('\0');
    if (end >= 0)
        name.truncate(end);
    // A time of 0 means no readings have come yet; the time, reading and K factor cells are then
    // left empty instead of showing made-up values.
    const bool haveReadings = m_readingsTime != 0;
    CardPanelLook::setCell(m_table, row, 0,
                           haveReadings ? QDateTime::fromSecsSinceEpoch(m_readingsTime)
                                              .toLocalTime()
                                              .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                        : QString());
    CardPanelLook::setCell(m_table, row, 1, QString::fromLatin1(name));
    // The cast keeps a code above 127 positive where char is signed.
    CardPanelLook::setCell(m_table, row, 2, sensorTypeText(quint8(entry[1])));
    CardPanelLook::setCell(m_table, row, 3, haveReadings ? number(m_readings[channelIndex]) : QString());
    CardPanelLook::setCell(m_table, row, 4, haveReadings ? number(m_kFactors[channelIndex]) : QString());
}

// Shows the K factor column only if at least one listed channel is a flow sensor. Both fillers
// call it last, so the widths are fitted to the finished rows.
void wgtTarvixCard::showKFactorColumn(const QList<int> &channelIndexes)
{
    bool flow = false;
    for (int index : channelIndexes)
        flow = flow || quint8(m_sensors[8 * index + 1]) == FlowType;
    m_table->setColumnHidden(4, !flow);
    m_table->resizeColumnsToContents();
}

void wgtTarvixCard::setSensorList(const QByteArray &block, int count)
{
    // Clearing first gives channels missing from the new list type 0, so nothing of the old list
    // survives.
    m_sensors.fill('\0');
    const int kept = qBound(0, count, 16);
    // The copy is limited by the block as well as by the count: a count of 3 with only 20 bytes
    // copies 20, not 24.
    std::memcpy(m_sensors.data(), block.constData(), size_t(qMin(kept * 8, int(block.size()))));
    QList<int> used;
    // Type 0 marks an unused channel and gets no row. With types 1, 0, 3 the table has two rows,
    // for channel indexes 0 and 2.
    for (int i = 0; i < kept; ++i)
        if (m_sensors[8 * i + 1] != 0)
            used << i;
    m_table->setRowCount(int(used.size()));
    for (int row = 0; row < used.size(); ++row)
        fillRow(row, used[row]);
    showKFactorColumn(used);
}

// Takes 12-byte records: the channel number in byte 0, the reading in bytes 4 to 7 and the K
// factor in bytes 8 to 11. The table is rebuilt in record order, replacing the rows laid out by
// setSensorList, though names and types still come from that list.
void wgtTarvixCard::setReadings(int time, const QByteArray &records, int count)
{
    // Set before the loop, because fillRow checks it to decide whether to show values.
    m_readingsTime = time;
    // Only whole records count: a count of 5 with 30 bytes gives two rows.
    const int rows = qBound(0, count, int(records.size() / 12));
    m_table->setRowCount(rows);
    QList<int> channels;
    for (int i = 0; i < rows; ++i) {
        const char *record = records.constData() + 12 * i;
        // Channel numbers in the records start at 1, so number 3 is index 2. The clamp keeps the
        // index within 0 to 15.
        const int channel = qBound(0, int(quint8(record[0])) - 1, 15);
        m_readings[channel] = floatAt(record + 4);
        m_kFactors[channel] = floatAt(record + 8);
        // fillRow reads the values back from the arrays, so they have to be stored first.
        fillRow(i, channel);
        channels << channel;
    }
    showKFactorColumn(channels);
}

// Puts decoded settings into the controls. With communicationOnly set, only the link settings are
// replaced and the user's edits to the others remain.
void wgtTarvixCard::showSettings(const TarvixConfig::Settings &s, bool communicationOnly)
{
    // While the counter is above zero markChanges returns at once, so half-filled controls are not
    // compared with the stored block. Being a count, it also allows nested updates.
    ++m_updateCounter;
    if (!communicationOnly) {
        m_sampleRate->setText(s.secondsPerSample);
        m_offset->setText(s.absoluteOffset);
        m_pressureMode->setCurrentIndex(s.pressureMode);
        m_pressureUnits->setCurrentIndex(s.pressureUnits);
        m_tempUnits->setCurrentIndex(s.temperatureUnits);
        m_flowUnits->setText(s.flowUnits);
        m_gsmId->setText(s.gsmId);
    }
    m_address->setText(s.slaveAddress);
    m_portMode->setCurrentIndex(s.portMode);
    m_baud->setCurrentIndex(s.baudIndex); // -1: no entry
    m_parity->setCurrentIndex(s.parityIndex);
    m_stopBits->setCurrentIndex(s.stopBitsIndex);
    // Must come before markChanges, which would otherwise do nothing.
    --m_updateCounter;
    markChanges();
}

// Accepts only a block of the exact size and ignores any other. An accepted block becomes the new
// reference, overwrites all the controls, unsaved edits included, and allows saving.
void wgtTarvixCard::gotConfig(const QByteArray &block)
{
    if (block.size() != TarvixConfig::BlockBytes)
        return;
    m_config = block;
    DeskLog::linef("wgtTarvixCard Got config (firstUpdate %d)", m_firstUpdate);
    m_firstUpdate = 0;
    m_configShown = true;
    showSettings(TarvixConfig::decode(m_config), false);
}

// The configuration sits after the first 4 bytes of the status map. An unchanged block is dropped,
// so repeated status maps do not wipe what the user is typing.
void wgtTarvixCard::updateConfigIfChanged(const QByteArray &statusMap)
{
    if (statusMap.size() < 4 + TarvixConfig::BlockBytes)
        return;
    const QByteArray block = statusMap.mid(4, TarvixConfig::BlockBytes);
    if (block != m_config)
        gotConfig(block);
}

void wgtTarvixCard::configSet(bool ok)
{
    // The controller passes on only the answer to a write it sent.
    DeskLog::line(QStringLiteral("wgtTarvixCard Config set!"));
    if (!ok)
        UserPrompt::critical(this, QStringLiteral("Hub configuration"),
                             QStringLiteral("The hub did not take the configuration."));
    // The configuration is asked for again after success and failure alike. Saving already put the
    // edited block in m_config, so after a refusal it no longer matches what the hub holds.
    m_firstUpdate = 1;
    m_controller->requestHubConfig();
}

// Collects the controls into settings without checking the text. A box with no selection counts as
// its first entry, index 0.
TarvixConfig::Settings wgtTarvixCard::controls() const
{
    TarvixConfig::Settings s;
    s.slaveAddress = m_address->text();
    s.secondsPerSample = m_sampleRate->text();
    s.gsmId = m_gsmId->text();
    s.flowUnits = m_flowUnits->text();
    s.absoluteOffset = m_offset->text();
    s.pressureUnits = qMax(0, m_pressureUnits->currentIndex());
    s.pressureMode = qMax(0, m_pressureMode->currentIndex());
    s.temperatureUnits = qMax(0, m_tempUnits->currentIndex());
    s.portMode = qMax(0, m_portMode->currentIndex());
    // The baud rate is the exception: no selection stays NoBaudEntry, as falling back to index 0
    // would silently choose 1200.
    s.baudIndex = m_baud->currentIndex() < 0 ? TarvixConfig::NoBaudEntry : m_baud->currentIndex();
    s.parityIndex = qMax(0, m_parity->currentIndex());
    s.stopBitsIndex = qMax(0, m_stopBits->currentIndex());
    return s;
}

// Compares the controls with m_config, marks those that differ and enables saving if there are
// any.
void wgtTarvixCard::markChanges()
{
    if (m_updateCounter != 0)
        return;
    using namespace TarvixConfig;
    const Settings stored = decode(m_config);
    // Text that is not a whole number counts as 0, so an empty box matches a stored 0.
    auto number = [](const QLineEdit *edit) {
        bool ok = false;
        const int value = edit->text().trimmed().toInt(&ok);
        return ok ? value : 0;
    };
    // Number boxes are compared by value, not by text: "010" equals a stored 10. The offset is
    // compared in tenths.
    const QList<QPair<QWidget *, bool>> checks = {
        {m_sampleRate, number(m_sampleRate) != field(m_config, SecondsPerSample)},
        {m_flowUnits, number(m_flowUnits) != field(m_config, FlowUnits)},
        {m_gsmId, number(m_gsmId) != field(m_config, GsmId)},
        {m_address, number(m_address) != field(m_config, SlaveAddress)},
        {m_offset, offsetTenths(m_offset->text()) != field(m_config, AbsoluteOffset)},
        {m_pressureUnits, m_pressureUnits->currentIndex() != stored.pressureUnits},
        {m_pressureMode, m_pressureMode->currentIndex() != stored.pressureMode},
        {m_tempUnits, m_tempUnits->currentIndex() != stored.temperatureUnits},
        {m_portMode, m_portMode->currentIndex() != stored.portMode},
        // A stored code 7 selects no entry and always shows as changed.
        {m_baud, stored.baudIndex == NoBaudEntry || m_baud->currentIndex() != stored.baudIndex},
        {m_parity, m_parity->currentIndex() != stored.parityIndex},
        {m_stopBits, m_stopBits->currentIndex() != stored.stopBitsIndex},
    };
    bool any = false;
    for (const auto &check : checks) {
        // Called for unchanged controls too, which clears a mark left from earlier.
        CardPanelLook::markUnsaved(check.first, check.second);
        any = any || check.second;
    }
    CardPanelLook::markUnsaved(m_save, any);
    // Until a block has come from the hub, m_config is no valid reference, so differences alone do
    // not enable saving.
    m_save->setEnabled(any && m_configShown);
}

void wgtTarvixCard::on_btnSaveSettings_clicked()
{
    if (!m_configShown)
        return;
    // The current block is passed in as the base for encoding. The result replaces m_config at
    // once, before the hub has answered; configSet then has the real state read back.
    m_config = TarvixConfig::encode(controls(), m_config);
    m_controller->setHubConfig(m_config);
}

// Unticking the box throws away unsaved link settings by showing the stored ones again, so edits
// are not left behind in disabled controls. Ticking it only unlocks them.
void wgtTarvixCard::on_groupBox_toggled(bool checked)
{
    if (checked)
        return;
    showSettings(TarvixConfig::decode(m_config), true);
}
