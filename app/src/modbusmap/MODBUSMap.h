// A MODBUS register map: the registers the unit serves, read and written as XML, fed by
// mnemonic values with each register's scale, offsets and type.
//
// A map with an owner reports: every stored change goes to the owner's
// sendRegisterValue and is logged under "MODBUSMap". A map without one (a slave type's)
// only stores.
#pragma once

#include "MODBUSRegister.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

class LogSink;
class MODBUSMapOwner;
class QXmlStreamReader;
class QXmlStreamWriter;

class MODBUSMap
{
public:
    using RegisterIndex = QMap<qint32, MODBUSRegister *>;
    using IdentifierIndex = QMap<QString, MODBUSRegister *>;

    explicit MODBUSMap(MODBUSMapOwner *owner = nullptr, LogSink *log = nullptr);
    ~MODBUSMap();
    MODBUSMap(const MODBUSMap &) = delete;
    MODBUSMap &operator=(const MODBUSMap &) = delete;

    void setLogSink(LogSink *log);
    MODBUSMapOwner *owner() const { return m_owner; }
    bool reporting() const { return m_owner != nullptr; }

    // The map file's name as the owner's configuration gives it.
    const QString &fileName() const { return m_fileName; }
    void setFileName(const QString &fileName) { m_fileName = fileName; }

    // By first register number, ascending: the order of every walk over the map.
    const RegisterIndex &registers() const { return m_byAddress; }
    const IdentifierIndex &registersByID() const { return m_byID; }
    // Every register the map owns, in the order added: also those another register with the
    // same start or name displaced from an index.
    const QList<MODBUSRegister *> &allRegisters() const { return m_order; }
    // Every register of a mnemonic, in the order added.
    QList<MODBUSRegister *> registersForMnemonic(const QString &mnemonic) const;

    // Deletes every register the map owns.
    void clear();
    // Takes ownership; a type 4 width outside 1..256 becomes 1. A register with the start
    // or name of an earlier one takes its place in that index; both stay fed.
    void addRegister(MODBUSRegister *reg);
    // Takes the register out of the indexes; ownership returns to the caller. A register it
    // had displaced (the latest added with the same start or name) takes its place again.
    void removeRegister(MODBUSRegister *reg);
    // This map's registers are deleted and the other's become this map's (the other is left
    // empty); owner, log and file name stay.
    void takeRegisters(MODBUSMap &other);

    // The reader stands on the map's element. False, with nothing changed, when it is not a
    // start element named rootName or when the XML breaks off or is malformed inside it;
    // otherwise the registers it holds are added (the map is not cleared first). With a
    // maxRegisters of 0 or more, an element holding more registers is refused the same way
    // as soon as the reader meets the first one too many.
    bool load(QXmlStreamReader &reader, const QString &rootName, int maxRegisters = -1);
    bool save(QXmlStreamWriter &writer, const QString &rootName) const;
    // This map's registers become copies of the other's.
    bool copyFrom(const MODBUSMap &other);

    // Direct stores. True when the register's type takes the value.
    bool setRegister(MODBUSRegister *reg, float value);
    bool setRegister(MODBUSRegister *reg, qint32 value);
    bool setRegister(MODBUSRegister *reg, const QString &text, int width);
    bool setRegister(const QString &registerID, qint32 value);

    // Conversions of a mnemonic value into a register. True when the type takes it.
    bool setRegisterFromMnemonic(MODBUSRegister *reg, float value);
    bool setRegisterFromMnemonic(MODBUSRegister *reg, qint32 value);
    bool setRegisterFromMnemonic(MODBUSRegister *reg, const QString &text, int width);

    // Feeds every register of the mnemonic; the number of registers visited.
    int mnemonicChanged(const QString &mnemonic, float value);
    int mnemonicChanged(const QString &mnemonic, qint32 value);
    int mnemonicChanged(const QString &mnemonic, const QString &text, int width);

    // Feeds the register of that identifier as a float mnemonic value, if there is one.
    void applyPendingUpdate(const QString &registerID, float value);

    // Data types of the units operations.
    enum DataType { Pressure = 0, Temperature = 1 };
    // Re-scales the live pressure (data type 0) or temperature registers ("G<n>PH<n>",
    // "G<n>TH<n>") and queues each for recomputation with its mnemonic's value.
    void setHistoricalDataUnits(MODBUSMapOwner *owner, int dataType, int unitsCode);
    // Sets scale and offsets by the units table; psi and degrees Celsius are stored.
    static void setUnitsForRegister(MODBUSRegister *reg, int dataType, int unitsCode);
    // Re-scales and queues the historical registers "G<gauge+1>HD<m>" of a gauge: the
    // value at position m + 1 of values, 0 past the end.
    void addHistoricalData(MODBUSMapOwner *owner, int gauge, int dataType, int unitsCode, int count,
                           const float *values);

    // Byte reordering by endian mode (EndianSwap.h).
    static void swapFloat(int mode, unsigned char *bytes);
    static void swapInt32(int mode, unsigned char *bytes);
    static void swapInt16(int mode, unsigned char *bytes);

    // The shortest decimal text that reads back as the same float.
    static QString floatText(float value);

private:
    void report(MODBUSRegister *reg);
    void log(const QString &label, const QString &text) const;
    void logf(const char *format, ...) const __attribute__((format(printf, 2, 3)));

    MODBUSMapOwner *m_owner;
    LogSink *m_log;
    QString m_fileName;
    RegisterIndex m_byAddress;
    IdentifierIndex m_byID;
    QHash<QString, QList<MODBUSRegister *>> m_byMnemonic;
    QSet<MODBUSRegister *> m_owned;  // every register given to the map
    QList<MODBUSRegister *> m_order; // the same, in the order added
};
