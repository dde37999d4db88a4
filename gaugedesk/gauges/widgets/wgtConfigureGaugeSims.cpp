/*
 * Supplies the row handling for simulated gauges, while the base class provides the table and the
 * row copies. Type, pressure and temperature are decoded from the gauge's description for display
 * and encoded into it again on saving; enabled state and name are ordinary record values. The
 * address is displayed but not read back from its cell. Importing COE files sends each one through
 * the controller and then reloads the rows from the controller's list.
 */
#include "wgtConfigureGaugeSims.h"

#include "ConfigureGaugesItemDelegate.h"
#include "DeskHost.h"
#include "FileChoosers.h"
#include "GaugeControllers.h"
#include "GaugeTableRules.h"
#include "UserPrompt.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtWidgets/QTableWidget>

namespace
{
// The position of a header is the column number used by all the row methods below, so inserting
// one means renumbering them. The name btnAddGauge ties the button to on_btnAddGauge_clicked.
ConfigureGaugesTable::FormSpec simulatorForm()
{
    ConfigureGaugesTable::FormSpec form;
    form.firstRowStart = {{"btnAddGauge", QStringLiteral("Add simulated gauge")}};
    form.headers = {QStringLiteral("Enabled"), QStringLiteral("Name"),     QStringLiteral("GaugeType"),
                    QStringLiteral("Address"), QStringLiteral("Pressure"), QStringLiteral("Temperature")};
    form.help =
        QStringLiteral("<html><body><p><b>Variables:</b></p><p><b>TIME</b> = current time</p></body></html>");
    return form;
}

// Fixed notation, without exponents: 14 becomes "14.000".
QString threeDecimals(double value)
{
    return QStringLiteral("%1").arg(value, 0, 'f', 3);
}
} // namespace

wgtConfigureGaugeSims::wgtConfigureGaugeSims(QWidget *parent) : ConfigureGaugesTable(simulatorForm(), parent)
{
    setObjectName(QStringLiteral("wgtConfigureGaugeList"));
    setProperty("GaugeSim", 1);
    m_table->setItemDelegate(new ConfigureGaugesItemDelegate(this));
    QMetaObject::connectSlotsByName(this);
}

QList<ConfigureGaugesTable::RefreshSignal> wgtConfigureGaugeSims::refreshSignals() const
{
    return {&GenericGaugeCardController::gaugeChanged};
}

void wgtConfigureGaugeSims::fillRowItems(int row, const GaugeController *gauge)
{
    const SimGaugeSettings settings = SimGaugeSettings::decode(gauge->desc());
    m_table->setItem(row, 0, checkItem(gauge->enabled(), false));
    m_table->setItem(row, 1, textItem(gauge->name()));
    m_table->setItem(row, 2, textItem(settings.type));
    m_table->setItem(row, 3, textItem(QStringLiteral("%1").arg(gauge->address()), false));
    m_table->setItem(row, 4, textItem(threeDecimals(settings.pressure)));
    m_table->setItem(row, 5, textItem(threeDecimals(settings.temperature)));
}

// Compares the values that saveRowIntoCopy writes, and the two must stay in step. The type is
// trimmed in both, so added blanks are no change, whereas blanks in the name count. Numbers are
// compared as values: "25.0" equals a stored 25.
bool wgtConfigureGaugeSims::rowDiffers(int row, const GaugeController *copy) const
{
    const SimGaugeSettings settings = SimGaugeSettings::decode(copy->desc());
    return isChecked(row, 0) != copy->enabled() || cellText(row, 1) != copy->name() ||
           cellText(row, 2).trimmed() != settings.type ||
           GaugeTableRules::cellNumber(cellText(row, 4)) != settings.pressure ||
           GaugeTableRules::cellNumber(cellText(row, 5)) != settings.temperature;
}

// The description is replaced by newly encoded settings, not merged with the old text.
void wgtConfigureGaugeSims::saveRowIntoCopy(int row, GaugeController *copy)
{
    SimGaugeSettings settings;
    settings.type = cellText(row, 2).trimmed();
    settings.pressure = GaugeTableRules::cellNumber(cellText(row, 4));
    settings.temperature = GaugeTableRules::cellNumber(cellText(row, 5));
    copy->setDesc(settings.encode());
    copy->setEnabled(isChecked(row, 0));
    copy->setName(cellText(row, 1));
}

// Only the simulated settings are copied; enabled state, name and address stay with the target
// gauge. A cell without an item is skipped.
void wgtConfigureGaugeSims::copyRowSettings(int from, int to)
{
    for (int column : {2, 4, 5})
        if (QTableWidgetItem *item = m_table->item(to, column))
            item->setText(cellText(from, column));
}

void wgtConfigureGaugeSims::resetRowSettings(int row)
{
    const SimGaugeSettings defaults;
    const QString texts[] = {defaults.type, QStringLiteral("14.0"), QStringLiteral("25.0")};
    // Runs parallel to texts, so both arrays need the same order and length as the loop's count of
    // 3.
    const int columns[] = {2, 4, 5};
    for (int i = 0; i < 3; ++i)
        if (QTableWidgetItem *item = m_table->item(row, columns[i]))
            item->setText(texts[i]);
}

void wgtConfigureGaugeSims::on_btnAddGauge_clicked()
{
    const QStringList files = askOpenFileNames(
        this, QStringLiteral("Select COE File"),
        deskHost() ? deskHost()->saveDir(QStringLiteral("COE")) : QDir::currentPath(),
        QStringLiteral("COE files (*.COE)"), nullptr, deskHost() ? deskHost()->fileDialogOptions() : 0);
    if (files.isEmpty())
        return;
    QStringList failures;
    // One file that fails does not stop the rest. Failures are collected and reported together in
    // a single message at the end.
    for (const QString &file : files) {
        // Set for each file in turn, so the last one chosen decides the remembered COE location.
        if (deskHost())
            deskHost()->setSaveDir(QStringLiteral("COE"), QFileInfo(file).absoluteFilePath());
        // A controller that no longer exists counts as a failure for the file.
        if (!(m_controller && m_controller->sendCoefficients(file)))
            failures << file;
    }
    // Reloads even after failures, since some of the files may have been accepted; without a
    // controller the table is given an empty list.
    setGauges(m_controller ? m_controller->gauges : QList<GaugeController *>());
    if (!failures.isEmpty())
        UserPrompt::critical(this, QStringLiteral("Failed"),
                             QStringLiteral("Failed to import the COE file%1:\n\n%2")
                                 .arg(failures.size() > 1 ? QStringLiteral("s") : QString(),
                                      failures.join(QLatin1Char('\n'))));
}
