/*
 * Keeps the latest readings of a unit in members and draws them as a row of captioned fields. Each
 * status signal stores its part and redraws; the basic system status also sends a full sample to
 * the live fragment, filled up with the newest extended values. The CPU field has two writers,
 * chosen by firmware version through sharesShown(): showReadings() writes one load figure,
 * showCpuShares() writes user, system and idle shares. Members start at -999 or a similar filler
 * until their signal has come.
 */
#include "UnitStatusStrip.h"

#include "ElidedLabel.h"
#include "StatusField.h"
#include "UnitsCatalogue.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <cmath>

namespace
{
// The comparison in sharesShown() is strict, so the firmware must be above this number for the CPU
// shares to appear.
constexpr double ShareFirmware = 1.785;

// The units class is looked up on every call, so a changed conversion takes effect at the next
// redraw with nothing to invalidate.
QString formatted(const char *unitsClassName, double value)
{
    return findUnitsClass(QLatin1String(unitsClassName)).currentConversion.formatValue(value, 0);
}

QString unitsOf(const char *unitsClassName)
{
    return findUnitsClass(QLatin1String(unitsClassName)).currentConversion.unitsText;
}

bool fits(const QFontMetrics &metrics, const QString &text, int width)
{
    // The 4 pixels are a margin and the test is strict: a text 56 pixels wide needs a width of at
    // least 61.
    return metrics.horizontalAdvance(text) + 4 < width;
}
} // namespace

UnitStatusStrip::UnitStatusStrip(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("wgtStatus"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(1);
    int column = 0;
    // Adds one reading: caption in row 0, field in row 1. With a units name it takes two columns
    // and the caption spans both; without one it takes a single column. The six readings from
    // Ambient to Card size fill columns 0 to 11, CPU takes 12, Connections 13, Modem 14 and 15,
    // Power 16 and 17.
    auto add = [&](const char *captionName, const QString &caption, const char *fieldName,
                   const char *unitsName, const QString &units, QLabel **captionLabel, QLabel **unitsLabel) {
        auto *label = new ElidedLabel(caption, this, ElidedLabel::ToolTip::WholeTextWhenCut);
        label->setObjectName(QLatin1String(captionName));
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto *field = new StatusField(this);
        field->setObjectName(QLatin1String(fieldName));
        grid->addWidget(label, 0, column, 1, unitsName ? 2 : 1);
        grid->addWidget(field, 1, column);
        if (captionLabel)
            *captionLabel = label;
        QLabel *unitsText = nullptr;
        if (unitsName) {
            unitsText = new QLabel(units, this);
            unitsText->setObjectName(QLatin1String(unitsName));
            grid->addWidget(unitsText, 1, column + 1);
            ++column;
        }
        // Receives null for a reading that has no units label, so a caller that asks for the
        // pointer always gets a defined value.
        if (unitsLabel)
            *unitsLabel = unitsText;
        ++column;
        return field;
    };
    m_ambient = add("lblAmbient", QStringLiteral("Ambient"), "txtAmbientTemp", "lblAmbientTemp",
                    QStringLiteral("degC"), nullptr, &m_ambientUnits);
    m_die = add("lblDie", QStringLiteral("Die"), "txtDieTemp", "lblDieTemp", QStringLiteral("degC"), nullptr,
                &m_dieUnits);
    m_memory = add("lblFreeMemory", QStringLiteral("Free memory"), "txtFreeMemory", "lblFreeMemoryUnits",
                   QStringLiteral("KB"), nullptr, &m_memoryUnits);
    m_disk = add("lblDiskFree", QStringLiteral("Disk free"), "txtDiskFree", "lblDiskFreeUnits",
                 QStringLiteral("KB"), nullptr, &m_diskUnits);
    m_cardFreeField = add("lblCardFree", QStringLiteral("Card free"), "txtCardFree", "lblCardFreeUnits",
                          QStringLiteral("KB"), nullptr, &m_cardFreeUnits);
    m_cardSizeField = add("lblCardSize", QStringLiteral("Card size"), "txtCardSize", "lblCardSizeUnits",
                          QStringLiteral("MB"), nullptr, &m_cardSizeUnits);
    m_cpu =
        add("lblCPULoad", QStringLiteral("CPU load"), "txtCPULoad", nullptr, QString(), &m_cpuLabel, nullptr);
    m_connections = add("lblConnections", QStringLiteral("Connections"), "txtConnections", nullptr, QString(),
                        nullptr, nullptr);
    m_modem = add("lblModemRSSI", QStringLiteral("Modem RSSI"), "txtModemRSSI", "lblModemRSSIUnits",
                  QStringLiteral("dbm"), &m_modemLabel, &m_modemUnits);
    m_power = add("lblSysPower", QStringLiteral("Power"), "txtSysPower", "lblSysPowerUnits",
                  QStringLiteral("W"), &m_powerLabel, &m_powerUnits);
    // The counter now stands one past the last reading, at 18, so this empty column takes the
    // spare width and the readings stay packed to the left.
    grid->setColumnStretch(column, 1);
    // The modem reading stays hidden until handleModemStatus() gets something to show.
    for (QWidget *w : std::initializer_list<QWidget *>{m_modemLabel, m_modem, m_modemUnits})
        w->hide();
    // Replaces the "degC" given above with the units now chosen, so the labels are right before
    // the first status arrives.
    m_ambientUnits->setText(unitsOf("Temperature"));
    m_dieUnits->setText(unitsOf("Temperature"));
    if (m_connection) {
        connect(m_connection, &SCADAConnection::systemStatus, this, &UnitStatusStrip::handleSystemStatus);
        connect(m_connection, &SCADAConnection::systemStatusExtended, this,
                &UnitStatusStrip::handleSystemStatusExtended);
        connect(m_connection, &SCADAConnection::systemStatusExtended2, this,
                &UnitStatusStrip::handleSystemStatusExtended2);
        connect(m_connection, &SCADAConnection::systemStatusExtended3, this,
                &UnitStatusStrip::handleSystemStatusExtended3);
        connect(m_connection, &SCADAConnection::modemStatus, this, &UnitStatusStrip::handleModemStatus);
    }
}

QString UnitStatusStrip::cpuCaption(const QFontMetrics &metrics, int width)
{
    // Ordered from long to short, as the first caption that fits is taken.
    for (const char *caption : {"CPU (User/System/Idle)", "CPU (User/Sys/Idle)", "CPU (Usr/Sys/Idle)",
                                "CPU (Us/Sy/Id)", "CPU (U/S/I)", "CPU"})
        if (fits(metrics, QLatin1String(caption), width))
            return QLatin1String(caption);
    return QStringLiteral("CPU");
}

QString UnitStatusStrip::cpuText(const QFontMetrics &metrics, int width, float cpuUser, float cpuSystem)
{
    // Shares from the unit are bounded before they become integers.
    auto share = [](float value) {
        // Converting a NaN or a huge float to int is undefined in C++, hence the check and the
        // bounds. Adding 0.5 before the cut rounds positive shares: 12.6 becomes 13 and 3.2
        // becomes 3.
        return std::isfinite(value) ? int(qBound(-1000.0f, value, 1000.0f) + 0.5f) : 0;
    };
    const int user = share(cpuUser);
    const int system = share(cpuSystem);
    // Idle is worked out from the rounded shares so that the three add up to 100: 13 and 3 leave
    // 84. When the two exceed 100, as 70 and 45 do, it stops at 0. The unit's own idle figure is
    // not used for the display.
    const int idle = qMax(0, 100 - user - system);
    QString text;
    // The same numbers in ever tighter forms, from "13% / 3% / 84%" down to "13/3/84". If even the
    // last is too wide it is returned all the same.
    for (const char *form : {"%1% / %2% / %3%", "%1% /%2% /%3%", "%1%/%2%/%3%", "%1/%2/%3"}) {
        text = QString::fromLatin1(form).arg(user).arg(system).arg(idle);
        if (fits(metrics, text, width))
            return text;
    }
    return text;
}

QString UnitStatusStrip::storageText(int value)
{
    if (value == -1 || value == -1024)
        return QStringLiteral("NO CARD");
    return formatted("DiskSpace", value);
}

QString UnitStatusStrip::modemText(int rssi, int status)
{
    // Must come before the bit tests: a status of -1 has all bits set and would otherwise read as
    // "RegError".
    if (rssi == -1 || status == -1)
        return QString();
    // Tested ahead of the search bit, so a status of 9, with both bits set, shows "RegError".
    if (status & 8)
        return QStringLiteral("RegError");
    if (status & 1)
        return QStringLiteral("Search");
    return QString::number(rssi);
}

bool UnitStatusStrip::sharesShown() const
{
    // Without a connection the answer is false, which selects the plain CPU load.
    return m_connection && m_connection->firmwareVersion() > ShareFirmware;
}

void UnitStatusStrip::handleSystemStatus(quint32 timestamp, float dieTemp, float ambientTemp, int freeMemory,
                                         float cpuLoad, int connectionCount)
{
    m_dieTemp = dieTemp;
    m_ambientTemp = ambientTemp;
    m_freeMemory = freeMemory;
    m_cpuLoad = cpuLoad;
    m_connectionCount = connectionCount;
    // A sample is added once per basic status, whichever extended values have come by then. Those
    // not yet received go in as their fillers: -999 for most, 64537 for the unsigned m_sysAPVCC
    // and 0 for m_sysFlags.
    if (m_live)
        m_live->addSystemStatus(timestamp, dieTemp, ambientTemp, freeMemory, cpuLoad, connectionCount,
                                m_diskFree, m_cardFree, m_cardSize, m_sysVoltage, m_sysCurrent, m_sysTemp,
                                m_sysAPVCC, m_sysFlags, m_cpuUser, m_cpuSystem, m_cpuIdle);
    showReadings();
    // Puts back the plain caption when shares are not shown, since showCpuShares() returns early
    // in that case and would leave an older caption standing.
    if (!sharesShown())
        m_cpuLabel->setText(QStringLiteral("CPU load"));
    // A system ID of 0, the value before setSystemID() is called, counts as having a power
    // reading; otherwise the ID must be 300 or more. So 299 hides the three widgets and 300 shows
    // them, unless the connection is marked isVKD.
    const bool power = (m_systemID == 0 || m_systemID >= 300) && !(m_connection && m_connection->isVKD);
    for (QWidget *w : std::initializer_list<QWidget *>{m_power, m_powerLabel, m_powerUnits})
        w->setVisible(power);
}

void UnitStatusStrip::showReadings()
{
    m_ambient->setText(formatted("Temperature", m_ambientTemp));
    m_die->setText(formatted("Temperature", m_dieTemp));
    m_ambientUnits->setText(unitsOf("Temperature"));
    m_dieUnits->setText(unitsOf("Temperature"));
    m_memory->setText(formatted("MemoryFree", m_freeMemory));
    m_memoryUnits->setText(unitsOf("MemoryFree"));
    // With shares in use the field belongs to showCpuShares(); writing the load here would wipe
    // the shares at every redraw.
    if (!sharesShown())
        m_cpu->setText(formatted("CPULoad", m_cpuLoad));
    m_connections->setText(formatted("Integer", m_connectionCount));
    m_disk->setText(formatted("DiskSpace", m_diskFree));
    // The two card readings go through storageText() for its "NO CARD" case, while the disk
    // reading above is formatted as a plain number.
    m_cardFreeField->setText(storageText(m_cardFree));
    m_cardSizeField->setText(storageText(m_cardSize));
    for (QLabel *label : {m_diskUnits, m_cardFreeUnits, m_cardSizeUnits})
        label->setText(unitsOf("DiskSpace"));
}

void UnitStatusStrip::handleSystemStatusExtended(int diskFree, int cardFree, int cardSize)
{
    m_diskFree = diskFree;
    m_cardFree = cardFree;
    m_cardSize = cardSize;
    showReadings();
}

void UnitStatusStrip::handleSystemStatusExtended2(float sysVoltage, float sysCurrent, float sysTemp,
                                                  quint16 sysAPVCC, quint8 sysFlags)
{
    m_sysVoltage = sysVoltage;
    m_sysCurrent = sysCurrent;
    m_sysTemp = sysTemp;
    m_sysAPVCC = sysAPVCC;
    m_sysFlags = sysFlags;
    // Watts from volts times amperes, with three decimals: 12.5 V at 0.48 A shows 6.000. This text
    // is set only here, while handleSystemStatus() decides whether it is visible.
    m_power->setText(QString::number(double(sysCurrent) * double(sysVoltage), 'f', 3));
}

void UnitStatusStrip::handleSystemStatusExtended3(float cpuUser, float cpuSystem, float cpuIdle)
{
    m_cpuUser = cpuUser;
    m_cpuSystem = cpuSystem;
    m_cpuIdle = cpuIdle;
    showCpuShares();
}

void UnitStatusStrip::showCpuShares()
{
    if (!sharesShown())
        return;
    // Caption and shares are both fitted to the caption label, using its font and its width.
    const QFontMetrics metrics(m_cpuLabel->font());
    m_cpuLabel->setText(cpuCaption(metrics, m_cpuLabel->width()));
    // -999 means no shares have been received, so the field is left alone although the caption is
    // already fitted.
    if (m_cpuUser != -999 && m_cpuSystem != -999)
        m_cpu->setText(cpuText(metrics, m_cpuLabel->width(), m_cpuUser, m_cpuSystem));
}

void UnitStatusStrip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width may let a longer caption in or force a shorter one, so the texts are fitted
    // again from the stored shares.
    showCpuShares();
}

void UnitStatusStrip::handleModemStatus(int rssi, int status, int, int, int, int)
{
    const QString text = modemText(rssi, status);
    const bool visible = !text.isEmpty();
    m_modem->setVisible(visible);
    m_modemLabel->setVisible(visible);
    m_modem->setText(text);
    // The units label goes with a number only: -71 is shown with "dbm", whereas "Search" and
    // "RegError" stand alone.
    m_modemUnits->setVisible(visible && text != QLatin1String("RegError") && text != QLatin1String("Search"));
}

void UnitStatusStrip::unitsConversionChanged()
{
    // The members hold the raw values, so the new units can be applied at once without waiting for
    // the unit's next status.
    showReadings();
}
