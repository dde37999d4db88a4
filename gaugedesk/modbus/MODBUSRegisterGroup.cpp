/*
 * Holds the behaviour of a register group: comparing its definitions, copying it under a new
 * parent, and counting the registers it takes. The list reader at the end accepts a "groups"
 * document and creates no groups from it.
 */
#include "MODBUSRegisterGroup.h"

#include "Mnemonic.h"

#include <QIODevice>
#include <QXmlStreamReader>

#include <cstdlib>

bool MODBUSGroupMnemonic::operator==(const MODBUSGroupMnemonic &other) const
{
    return offset == other.offset && mnemonic == other.mnemonic && description == other.description &&
           valueType == other.valueType && length == other.length && unitsOverride == other.unitsOverride &&
           offsetIn == other.offsetIn && scale == other.scale && offsetOut == other.offsetOut &&
           endianOverride == other.endianOverride;
}

MODBUSRegisterGroup::MODBUSRegisterGroup(QObject *parent) : QObject(parent) {}

// QObject cannot be copied, so this copies the group's own fields one by one and takes the parent
// as an argument. A new field must be added here as well.
MODBUSRegisterGroup::MODBUSRegisterGroup(const MODBUSRegisterGroup &other, QObject *parent)
    : QObject(parent), enabled(other.enabled), owner(other.owner), description(other.description),
      rangeStart(other.rangeStart), rangeEnd(other.rangeEnd), firstRegister(other.firstRegister),
      mnemonics(other.mnemonics)
{
}

QString MODBUSRegisterGroup::ownerText() const
{
    return Mnemonic::ownerText(owner);
}

int MODBUSRegisterGroup::registersUsed() const
{
    // Summed wide and clamped: a hostile range or length cannot overflow the count.
    qint64 perRepetition = 0;
    for (const MODBUSGroupMnemonic &entry : mnemonics) {
        switch (entry.valueType) {
        case Int16:
            perRepetition += entry.length;
            break;
        case Int32:
        case Float32:
            // A 32-bit value fills two registers, while Text below packs two characters into one.
            perRepetition += 2 * qint64(entry.length);
            break;
        case Text:
            perRepetition += entry.length / 2;
            break;
        default:
            break;
        }
    }
    // Both ends count and their order does not matter: 1 to 50 and 50 to 1 are 50 repetitions, so
    // one Float32 each makes 100 registers.
    const qint64 repetitions = std::llabs(qint64(rangeEnd) - qint64(rangeStart)) + 1;
    const double total = double(repetitions) * double(perRepetition);
    return int(qBound(double(INT_MIN), total, double(INT_MAX)));
}

bool loadRegisterGroups(QList<MODBUSRegisterGroup *> &list, QIODevice *device, QObject *parent)
{
    Q_UNUSED(parent);
    QXmlStreamReader reader(device);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("groups"))
        return false;
    // Drops the pointers without deleting the groups.
    list.clear();
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("group"))
            return false;
    }
    return true;
}
