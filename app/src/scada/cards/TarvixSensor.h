// One channel of a sensor hub: its sensor type and, while it has a sensor, the sensor's
// day file of readings ("TVSEN") and, for flow sensors, K-factors ("TVFLK").
#pragma once

#include "CardDayFile.h"

#include <QString>

class DataFile;
class DebugTextTarget;

class TarvixSensor
{
public:
    static constexpr int ReadingRecordID = 103;
    static constexpr int KFactorRecordID = 104;
    static constexpr int FlowType = 3;

    TarvixSensor(int slot, int channel);
    virtual ~TarvixSensor();
    TarvixSensor(const TarvixSensor &) = delete;
    TarvixSensor &operator=(const TarvixSensor &) = delete;

    // Records a reading at second t; only a sensor in use with a usable file writes.
    virtual bool writeRawRecord(quint32 t, float kFactor, float reading);
    // Opens today's file, or creates it when there is none.
    virtual bool openFiles();
    // Moves to today's folder; an existing file there is opened, never emptied.
    virtual bool recreateFiles();
    static bool addRawRecordTypes(DataFile &file);

    int slot() const { return m_slot; }
    int channel() const { return m_channel; }
    int type() const { return m_type; }
    bool inUse() const { return m_type != 0; }
    // 0 closes the file; coming into use opens today's file.
    void setType(int newType);
    QString currentDateString() const { return m_rawData.dateString(); }
    QString currentFilePrefix() const { return m_rawData.folder(); }
    QString sourceName() const;
    QString folderForToday() const;

    bool safeForFileRollover(const QString &date);
    bool dateStringInUse(const QString &date) const { return inUse() && m_rawData.dateStringInUse(date); }

private:
    bool makeFile(const char *createFailed, const char *addFailed, const char *headerFailed);

    int m_slot;
    int m_channel;
    int m_type = 0;
    CardDayFile m_rawData;
    DebugTextTarget *m_debug;
};
