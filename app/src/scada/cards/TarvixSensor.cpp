// A sensor hub channel's type and day file.
#include "TarvixSensor.h"

#include "StorageManager.h"
#include "System.h"

#include "Clock.h"
#include "DataFile.h"
#include "DebugText.h"

#include <QtEndian>

// Keeps the day file of one hub channel in step with the channel's sensor type and appends its
// readings as binary records. setType drives the file: leaving type 0 opens it and going back to 0
// closes it. openFiles and recreateFiles both go through makeFile, which needs the system and its
// storage manager; without them no file is made, and safeForFileRollover can try again later.
// writeRawRecord refuses readings while the type is 0 or no file is there.
TarvixSensor::TarvixSensor(int slot, int channel)
    : m_slot(slot), m_channel(channel), m_debug(new DebugTextTarget(QStringLiteral("TarvixSensor")))
{
    m_debug->send("TarvixSensor()");
}

TarvixSensor::~TarvixSensor()
{
    delete m_debug;
}

QString TarvixSensor::sourceName() const
{
    const QString serial = g_pSystem ? g_pSystem->serialNumber() : QString();
    return QStringLiteral("sys%1_slt%2_adr%3.tarvix.raw").arg(serial).arg(m_slot).arg(m_channel);
}

QString TarvixSensor::folderForToday() const
{
    if (!g_pSystem || !g_pSystem->storageManager())
        return QString();
    return g_pSystem->storageManager()->filePrefixForTarvixSensor(m_slot, m_channel);
}

void TarvixSensor::setType(int newType)
{
    // A change between two nonzero types, such as 1 to 3, keeps the open file. addRawRecordTypes
    // registers both record types in it, so K-factors can start without a new file.
    const int old = m_type;
    m_type = newType;
    if (newType == 0 && old != 0)
        m_rawData.close();
    if (old == 0 && newType != 0)
        openFiles();
}

bool TarvixSensor::makeFile(const char *createFailed, const char *addFailed, const char *headerFailed)
{
    if (!g_pSystem || !g_pSystem->storageManager()) {
        m_debug->send("no storage manager yet, day file left for later");
        return false;
    }
    CardDayFile::Texts texts;
    texts.createFailed = createFailed;
    texts.addFailed = addFailed;
    texts.headerFailed = headerFailed;
    const QString date = g_pSystem->clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
    return m_rawData.recreate(folderForToday(), date, sourceName(), &TarvixSensor::addRawRecordTypes,
                              *m_debug, texts);
}

bool TarvixSensor::openFiles()
{
    return makeFile("Failed to create rawData.gdf", "Failed to add raw record types to rawData.gdf",
                    "Failed to write rawData.gdf header");
}

bool TarvixSensor::recreateFiles()
{
    return makeFile("rawData create failed", "rawData add raw failed", "rawData raw write header failed");
}

bool TarvixSensor::addRawRecordTypes(DataFile &file)
{
    const int reading = file.addRecordType(QStringLiteral("TVSEN"), ReadingRecordID);
    if (reading < 0 || !file.addRecordTypeMnemonic(reading, QStringLiteral("Reading"), 6, 4))
        return false;
    const int kFactor = file.addRecordType(QStringLiteral("TVFLK"), KFactorRecordID);
    return kFactor >= 0 && file.addRecordTypeMnemonic(kFactor, QStringLiteral("KFACTOR"), 6, 4);
}

bool TarvixSensor::writeRawRecord(quint32 t, float kFactor, float reading)
{
    if (m_type == 0 || !m_rawData.file())
        return false;
    // Ten bytes fit the longest record: a flow sensor's ID and K-factor (1 + 4) followed by ID and
    // reading (1 + 4). Other types use 5.
    char bytes[10];
    int length = 0;
    if (m_type == FlowType) {
        bytes[length++] = char(KFactorRecordID);
        qToLittleEndian<float>(kFactor, bytes + length);
        length += 4;
    }
    bytes[length++] = char(ReadingRecordID);
    qToLittleEndian<float>(reading, bytes + length);
    length += 4;
    return m_rawData.writeRecord(t, bytes, length, *m_debug);
}

bool TarvixSensor::safeForFileRollover(const QString &date)
{
    if (m_type == 0)
        return true;
    if (date != m_rawData.dateString())
        recreateFiles();
    // Compared again because makeFile dates the file by the clock, not by the date asked for, and
    // may also fail.
    return date == m_rawData.dateString();
}
