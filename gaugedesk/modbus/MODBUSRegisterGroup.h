// Register groups: named blocks of register definitions for the unit's register map, each
// repeated over a range (once per gauge, say), and the reader of the group list file.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QIODevice;

// One register definition of a group. "{i}" in the texts stands for the repetition number.
struct MODBUSGroupMnemonic {
    MODBUSGroupMnemonic() = default;
    MODBUSGroupMnemonic(int offset, const QString &mnemonic, const QString &description, int valueType,
                        int length, const QString &unitsOverride, double offsetIn, double scale,
                        double offsetOut)
        : offset(offset), mnemonic(mnemonic), description(description), valueType(valueType), length(length),
          unitsOverride(unitsOverride), offsetIn(offsetIn), scale(scale), offsetOut(offsetOut)
    {
    }

    int offset = 0;
    QString mnemonic;
    QString description;
    int valueType = 0; // 1 Int16, 2 Int32, 3 Float32, 4 Text
    int length = 1;    // values; characters for Text
    QString unitsOverride;
    double offsetIn = 0.0;
    double scale = 1.0;
    double offsetOut = 0.0;
    int endianOverride = -1; // none

    bool operator==(const MODBUSGroupMnemonic &other) const;
};

class MODBUSRegisterGroup : public QObject
{
    Q_OBJECT

public:
    enum ValueType { Reserved = 0, Int16 = 1, Int32 = 2, Float32 = 3, Text = 4 };

    explicit MODBUSRegisterGroup(QObject *parent = nullptr);
    MODBUSRegisterGroup(const MODBUSRegisterGroup &other, QObject *parent);

    // "System", "User", or "?n?".
    QString ownerText() const;
    // Registers the group occupies over all its repetitions (offsets play no part).
    int registersUsed() const;

    bool enabled = true;
    int owner = 0; // Mnemonic::Owner
    QString description;
    int rangeStart = 1;
    int rangeEnd = 1;
    int firstRegister = -1;
    QList<MODBUSGroupMnemonic> mnemonics;
};

// Reads a group list document: false (list untouched) unless its root is "groups"; then the
// list is emptied (the groups stay with their parent) and any "group" element gives false.
// No group is taken from the file. The caller opens the device.
bool loadRegisterGroups(QList<MODBUSRegisterGroup *> &list, QIODevice *device, QObject *parent);
