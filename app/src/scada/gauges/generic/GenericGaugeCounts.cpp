// The generic gauge's own records for the recount of its counts, and the one-minute pressure
// and temperature histories filled from yesterday's and today's calc files.
#include "GenericGauge.h"
#include "gauges/GaugeDayRecords.h"

#include "Clock.h"
#include "DataFile.h"
#include "DataFileRecord.h"
#include "StorageManager.h"
#include "System.h"
#include "UnitPaths.h"
#include "gauges/GaugeManager.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <vector>

Gauge::CounterSource GenericGauge::counterSource() const
{
    return {QStringLiteral("GenericGauge"), {DataFileRecord::GEN}, QStringLiteral("Unknown record %1")};
}

Gauge::MnemonicHistorySource GenericGauge::mnemonicHistorySource()
{
    MnemonicHistorySource source;
    source.pressures = &m_pressureHistory;
    source.temperatures = &m_temperatureHistory;
    source.unknownRecordText = QStringLiteral("Unknown record %1");
    source.log = [this](const QString &text) { debug(text); };
    return source;
}
