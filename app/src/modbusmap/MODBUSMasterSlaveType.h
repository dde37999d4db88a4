// One kind of MODBUS slave device the unit's MODBUS master polls: name, description, gauge
// count, byte order, register map, settings definition, the script the serial master runs
// and the capability flags. Its XML form is both the file in the slave-type folder and the
// transfer form sent to the desktop and to linepoller.
//
// Built with MODBUS_SLAVE_TYPE_LOAD_ONLY (linepoller's copy) it keeps no register map:
// reading passes over the "map" element, writing leaves it out, and saving to a file
// does nothing.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class LogSink;
class QXmlStreamReader;
class QXmlStreamWriter;
#ifndef MODBUS_SLAVE_TYPE_LOAD_ONLY
class MODBUSMap;
#endif

class MODBUSMasterSlaveType : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultEndianMode = 3;

    explicit MODBUSMasterSlaveType(QObject *parent = nullptr);
    ~MODBUSMasterSlaveType() override;

    // Where the debug lines ("MODBUSMasterSlaveType") go; null drops them.
    void setLogSink(LogSink *log);

    // The unit path of the slave-type folder.
    static QString slaveTypeFolder() { return QStringLiteral("/root/config/slavetypes"); }

    const QString &name() const { return m_name; }
    const QString &description() const { return m_description; }
    const QString &script() const { return m_script; }
    int maxGaugeCount() const { return m_maxGaugeCount; }
    int endianMode() const { return m_endianMode; }
    const QString &dynamicSettingsDefinition() const { return m_dynamicSettingsDefinition; }
#ifndef MODBUS_SLAVE_TYPE_LOAD_ONLY
    MODBUSMap &map()
    {
        return *m_map;
    }
    const MODBUSMap &map() const
    {
        return *m_map;
    }
#endif

    void setName(const QString &name)
    {
        m_name = name;
    }
    void setDescription(const QString &description)
    {
        m_description = description;
    }
    void setScript(const QString &script)
    {
        m_script = script;
    }
    void setMaxGaugeCount(int count)
    {
        m_maxGaugeCount = count;
    }
    void setEndianMode(int mode)
    {
        m_endianMode = mode;
    }
    void setDynamicSettingsDefinition(const QString &text)
    {
        m_dynamicSettingsDefinition = text;
    }

    // Capability flags, in the order the "flags" element writes them.
    enum Flag {
        CanSetAddress,
        CanReadAddress,
        CanSetCalibration,
        CanReadCalibration,
        SlaveDoesCalibration,
        CanSetLineVoltage,
        CanReadLineData,
        HasGlobalAddress,
        HasNewGaugeNameFunction,
        CanReadSerialNumber,
        FlagCount
    };
    bool flag(Flag which) const
    {
        return m_flags[which];
    }
    void setFlag(Flag which, bool on)
    {
        m_flags[which] = on;
    }
    // The flag's attribute name in the XML form.
    static const char *flagName(Flag which);
    bool canSetAddress() const
    {
        return m_flags[CanSetAddress];
    }
    bool canReadAddress() const
    {
        return m_flags[CanReadAddress];
    }
    bool canSetCalibration() const
    {
        return m_flags[CanSetCalibration];
    }
    bool canReadCalibration() const
    {
        return m_flags[CanReadCalibration];
    }
    bool slaveDoesCalibration() const
    {
        return m_flags[SlaveDoesCalibration];
    }
    bool canSetLineVoltage() const
    {
        return m_flags[CanSetLineVoltage];
    }
    bool canReadLineData() const
    {
        return m_flags[CanReadLineData];
    }
    bool hasGlobalAddress() const
    {
        return m_flags[HasGlobalAddress];
    }
    bool hasNewGaugeNameFunction() const
    {
        return m_flags[HasNewGaugeNameFunction];
    }
    bool canReadSerialNumber() const
    {
        return m_flags[CanReadSerialNumber];
    }

    // Empties name, description, map, settings definition and script.
    void clear();

    // Reads a slave-type file (machine path); false when it cannot be opened or read.
    bool load(const QString &filePath);
    // The reader stands on the type's element. False when it is not "slave-type", when its
    // map is not a map, or when the XML is malformed.
    bool load(QXmlStreamReader &reader);
    bool save(QXmlStreamWriter &writer) const;
    // Writes the XML form to a machine path through a temporary file; false on failure.
    bool save(const QString &filePath) const;
    // Saves to "<slave-type folder>/<name>.xml"; false for a name that is not a plain file
    // name (empty, ".", "..", holding "/" or "\", or a control character).
    bool save() const;

    // The XML form in memory; empty on failure.
    QByteArray serialized() const;
    bool deserialize(const QByteArray &bytes);
    void copyFrom(const MODBUSMasterSlaveType *other);

    // Whether a type name can name a file in the slave-type folder.
    static bool isPlainFileName(const QString &name);

private:
    void log(const QString &text) const;

    QString m_name;
    QString m_description;
    QString m_script;
    int m_maxGaugeCount = 0;
    int m_endianMode = DefaultEndianMode;
#ifndef MODBUS_SLAVE_TYPE_LOAD_ONLY
    MODBUSMap *m_map; // owned, without owner
#endif
    QString m_dynamicSettingsDefinition;
    bool m_flags[FlagCount] = {};
    LogSink *m_log;
};
