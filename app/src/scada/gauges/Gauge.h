// The base of every gauge on a line: where it sits, its coefficients, its latest frame and
// error counts, its temperature history; the families add their protocol.
#pragma once

#include "GaugeCoefficients.h"
#include "GaugeFrame.h"
#include "TemperatureHistory.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class DataFile;
class GaugeCommand;
class LogSink;
class MnemonicHistory;
class Message;

class Gauge : public QObject
{
    Q_OBJECT

public:
    // "No value" of lastPressure and lastTemperature.
    static constexpr double NoValue = -999.0;

    // Error codes of error records and counts.
    enum ErrorCode {
        GoodPacket = 0,
        NoResponse = 100,
        GaugeIgnored = 200,
        FramingError = 300,
        BadCRC = 400,
        QualityError = 500,
        CorrectedTemperature = 600,
    };

    Gauge(int slot, int address, const QString &name, QObject *parent = nullptr);
    ~Gauge() override;

    int slot() const { return m_slot; }
    int address() const { return m_address; }
    void setAddress(int address) { m_address = address; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    // The gauge's place on its card, as the gauge manager numbers it.
    int gaugeIndex() const { return m_gaugeIndex; }
    void setGaugeIndex(int index) { m_gaugeIndex = index; }

    // Poll settings (gauge.xml) and the line state machine's bookkeeping.
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }
    int secondsPerSample() const { return m_secondsPerSample; }
    void setSecondsPerSample(int seconds) { m_secondsPerSample = seconds; }
    int secondsPerLogWrite() const { return m_secondsPerLogWrite; }
    void setSecondsPerLogWrite(int seconds) { m_secondsPerLogWrite = seconds; }
    int retryCountBeforePowerCycle() const { return m_retryCountBeforePowerCycle; }
    void setRetryCountBeforePowerCycle(int count) { m_retryCountBeforePowerCycle = count; }
    int powerCyclesUntilIgnored() const { return m_powerCyclesUntilIgnored; }
    void setPowerCyclesUntilIgnored(int count) { m_powerCyclesUntilIgnored = count; }
    int secondsIgnoredUntilRetry() const { return m_secondsIgnoredUntilRetry; }
    void setSecondsIgnoredUntilRetry(int seconds) { m_secondsIgnoredUntilRetry = seconds; }
    bool powerCycleRecovery() const { return m_powerCycleRecovery; }
    void setPowerCycleRecovery(bool on) { m_powerCycleRecovery = on; }
    QString serialNumber() const { return m_serialNumber; }
    void setSerialNumber(const QString &serial) { m_serialNumber = serial; }
    virtual double minimumVoltage() const { return 12.0; }
    QString desc() const { return m_desc; }
    void setDesc(const QString &desc) { m_desc = desc; }
    QString coeffFile() const { return m_coeffFile; }
    void setCoeffFile(const QString &file) { m_coeffFile = file; }
    bool isSimulated() const { return m_simulated; }
    void setSimulated() { m_simulated = true; }

    // ---- Settings file and day files -------------------------------------------------

    // Unit paths of the gauge's settings file and folder in the active job.
    QString configFile() const;
    QString configFileDirectory() const;
    // The folder of the gauge at the address of the slot's line, in the active job.
    static QString configFileDirectoryFor(int slot, int address);
    // The name of the settings file in that folder.
    static QString settingsFileName() { return QStringLiteral("gauge.xml"); }
    // A new gauge: settings, its folder and settings file, then its day files.
    bool create(const QString &file, int slot, int address, bool enabled, const QString &name,
                const QString &serialNumber, const QString &desc, const QString &coeffFile);
    // A new, unconfigured gauge of the first family whose COE reader accepts the bytes
    // (generic, Zenith, HXR in that order); null when none does. The caller owns it.
    static Gauge *createGaugeFromCOE(const QString &fileName, const QByteArray &bytes,
                                     LogSink *log = nullptr);
    // Reads the settings file (an empty path: configFile) and opens today's day files.
    bool load(const QString &file);
    // Writes the settings file (an empty path: configFile); the old file stays whole when
    // the write fails.
    bool save(const QString &file) const;
    // Opens today's day files, creating the missing ones; an existing file is appended to,
    // never emptied.
    bool recreateFiles();
    // Reopens the day files when the day folder changed.
    void checkForFileRollover();
    QString currentDateString() const { return m_dateString; }
    QString filePrefix() const { return m_filePrefix; }
    DataFile *rawData() const { return m_rawData.get(); }
    DataFile *calcData() const { return m_calcData.get(); }
    DataFile *errData() const { return m_errData.get(); }
    // 0 raw, 1 calc, 2 error; null for other types or a file not open.
    DataFile *getFileOfType(int type) const;
    int getFileLength(int type) const;
    // Up to length bytes from offset into buffer (at most bufferSize); the bytes read.
    int getFileContents(char *buffer, int bufferSize, int type, int offset, int length) const;

    // Record types of new day files; the families declare theirs.
    virtual bool addRawRecordTypes(DataFile &file)
    {
        Q_UNUSED(file);
        return true;
    }
    virtual bool addCalcRecordTypes(DataFile &file)
    {
        Q_UNUSED(file);
        return true;
    }
    virtual bool addErrorRecordTypes(DataFile &file)
    {
        Q_UNUSED(file);
        return true;
    }
    // Recounts from today's files at load, each from the last reset mark on (GaugeCounts.cpp):
    // the good frames of the calc file, the error codes of the error file.
    virtual bool loadGoodPackets(bool lock);
    virtual bool loadErrorCounts(bool lock);
    // The reset mark (one byte, no time record) in today's error or calc file.
    bool writeErrorResetCounterRecord();
    bool writeCalcResetCounterRecord();
    // A family's own settings elements: true when the element was taken.
    virtual bool loadCustomSetting(const QString &element, const QString &text)
    {
        Q_UNUSED(element);
        Q_UNUSED(text);
        return false;
    }
    // The frame message for the desktops (0x2200); false when the family has none.
    virtual bool constructGaugeFrameMessage(const GaugeFrame &frame, Message &message) const
    {
        Q_UNUSED(frame);
        Q_UNUSED(message);
        return false;
    }
    // The gauge's description (0x2110) and extended information (0x2121) for the desktops.
    bool buildGaugeInfo(Message &info, Message &extended) const;
    virtual QString extendedInfo() const { return QString(); }

    quint32 loadedTicks = 0;
    quint32 lastRequestTime = 0;
    quint32 lastLogWriteTicks = 0;
    bool polled = false;
    int failedPolls = 0;
    int unansweredPowerCycles = 0;
    qint64 ignoredSince = 0;
    // Unit second of the last diagnostic capture saved without being asked for; 0: none.
    qint64 lastCaptureTime = 0;

    // Puts the command on the line; returns its sample count.
    virtual int sendCommand(GaugeCommand *command)
    {
        Q_UNUSED(command);
        return 0;
    }
    // The calculated record of a decoded frame.
    virtual bool writeCalcRecord(const GaugeFrame &frame)
    {
        Q_UNUSED(frame);
        countError(GoodPacket);
        return true;
    }

    // The family's type word ("hxr"); empty for the bare base.
    virtual QString typeString() const { return QString(); }
    virtual int preferredDecoderType() const { return 0; }
    // A new command of the family for this gauge; the caller owns it. Null for the base.
    virtual GaugeCommand *prepareCommand() { return nullptr; }

    GaugeCoefficients *coeffs() const { return m_coeffs.get(); }
    void setCoefficients(GaugeCoefficients *coefficients) { m_coeffs.reset(coefficients); }

    virtual double lastPressure() const { return m_lastPressure; }
    virtual double lastTemperature() const { return m_lastTemperature; }
    void setLastReadings(double pressure, double temperature)
    {
        m_lastPressure = pressure;
        m_lastTemperature = temperature;
    }

    // Keeps a copy of the frame as the gauge's last one.
    virtual void saveLastFrame(const GaugeFrame &frame);
    // Broadcasts the frame message of the last frame; false when the family keeps none.
    virtual bool sendLastFrame() { return false; }
    // Empties the error counts and marks both of today's files (after moving to a new day's
    // files, so a reset just after midnight marks the new day); false when a mark could not
    // be written.
    virtual bool resetErrorCounters();
    // Adds a decoded frame to the histories when its time starts a new minute, then
    // publishes them.
    virtual void addFrameToMnemonicHistory(const GaugeFrame &frame);
    // Rebuilds the family's histories at load: yesterday's calc files on internal storage,
    // then on the memory card, then today's open one (locked); true. Nothing for a family
    // without histories.
    virtual bool populateMnemonicHistory();
    // Feeds the taken calc records of one file into the histories; false for no file.
    bool populateMnemonicHistoryForFile(DataFile *file, bool lock);
    // Publishes the histories as G<n>PH000... and G<n>TH000..., n the gauge's number on the
    // unit; nothing outside a gauge manager.
    void mnemonicHistoryChanged();
    virtual bool populateTemperatureHistory() { return true; }
    // Counts the error and writes it to the error file when one is open.
    virtual bool writeErrorRecord(qint64 time, qint32 code, const QString &text);
    // The raw record of a frame that passed framing; the families write their own kind.
    virtual bool writeRawRecord(const GaugeFrame &frame)
    {
        Q_UNUSED(frame);
        return false;
    }
    virtual void notifyPowerIsOff() {}
    // Called every slice while the line is off.
    virtual void handlePowerOff() {}

    // A family's own command sequence, run by the line state machine in place of a poll:
    // one is waiting, one step of it (true while it goes on), one is under way, start one.
    virtual bool hasCustomCommandSequence() const { return false; }
    virtual bool commandSequenceRunSlice() { return false; }
    virtual bool inCustomCommandSequence() const { return false; }
    virtual bool initiateCustomCommand(const QString &command)
    {
        Q_UNUSED(command);
        return false;
    }

    // Counts one error of a code.
    void countError(qint32 code) { ++m_errorCounts[code]; }
    void incrementErrorCount(qint32 code) { countError(code); }
    void clearErrorCounts() { m_errorCounts.clear(); }
    void setErrorCount(qint32 code, qint32 count) { m_errorCounts[code] = count; }
    qint32 errorCount(qint32 code) const { return m_errorCounts.value(code); }
    // Writes (code, count) pairs in ascending code order into pairs (2 x maximum int32);
    // returns the number of pairs written.
    int buildErrorCounts(qint32 *pairs, int maximum) const;

    void addTemperatureToHistory(qint64 time, float temperature, float raw);
    float temperatureHistoryStandardDeviationSquared()
    {
        return m_temperatureHistory.standardDeviationSquared();
    }
    void debugShowTemperatureHistory() {}
    void setTemperatureHistoryStandardDeviationSquaredMax(float value) { m_temperatureVarianceMax = value; }
    float temperatureHistoryStandardDeviationSquaredMax() const { return m_temperatureVarianceMax; }

    // Error record texts are written in at most this many bytes.
    static constexpr int ErrorTextBytes = 123;

protected:
    // A family's histories and how it reads its calc files back into them.
    struct MnemonicHistorySource {
        MnemonicHistory *pressures = nullptr;
        MnemonicHistory *temperatures = nullptr;
        // Calc records of status 100 (a flagged temperature) are taken beside status 0.
        bool takesFlaggedTemperature = false;
        // The family's own record ids, passed over beside 0, 4, 6 to 11 and 251 to 255.
        std::vector<quint8> ownRecordIds;
        // Logged for any other id (%1 the id).
        QString unknownRecordText;
        std::function<void(const QString &)> log;
    };
    // Null histories (the base): nothing is rebuilt.
    virtual MnemonicHistorySource mnemonicHistorySource() { return {}; }

    // How a family's error file is recounted.
    struct CounterSource {
        QString logLabel; // the family's label on the gauge log
        // The family's own record ids, passed over beside 0 to 9 and 251 to 255.
        std::vector<quint8> ownRecordIds;
        // Logged for any other id (%1 the id).
        QString unknownRecordText;
    };
    virtual CounterSource counterSource() const
    {
        return {QStringLiteral("Gauge"), {}, QStringLiteral("Unknown record %1")};
    }

    // Opens or creates today's day files; a new gauge or a new day first lets the storage
    // free space.
    bool openDayFiles(bool freeSpaceFirst);
    // One line on the gauge's log (its manager's sink).
    void logLine(const QString &label, const QString &text) const;
    LogSink *log() const;
    // Unit seconds of the current loop turn.
    qint64 unitTime() const;
    // Machine path of a unit path.
    static QString machine(const QString &unitPath);

signals:
    // An error record was counted (code, text).
    void errorRecorded(qint32 code, const QString &text);

private:
    int m_slot;
    int m_address;
    QString m_name;
    int m_gaugeIndex = -1;
    double m_lastPressure = NoValue;
    double m_lastTemperature = NoValue;
    QMap<qint32, qint32> m_errorCounts;
    float m_temperatureVarianceMax = -1.0f;
    bool m_enabled = true;
    int m_secondsPerSample = 0;
    int m_secondsPerLogWrite = 0;
    int m_retryCountBeforePowerCycle = 3;
    int m_powerCyclesUntilIgnored = 0;
    int m_secondsIgnoredUntilRetry = 1800;
    bool m_powerCycleRecovery = true;
    QString m_serialNumber;
    TemperatureHistory m_temperatureHistory;
    std::unique_ptr<GaugeCoefficients> m_coeffs;
    QString m_desc;
    QString m_coeffFile;
    bool m_simulated = false;
    QString m_filePrefix;
    QString m_dateString;
    std::unique_ptr<DataFile> m_rawData;
    std::unique_ptr<DataFile> m_calcData;
    std::unique_ptr<DataFile> m_errData;
};
