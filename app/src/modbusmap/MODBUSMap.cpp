// The register map: indexes, XML form, mnemonic conversions, units and historical data.
#include "MODBUSMap.h"

#include "EndianSwap.h"
#include "LogSink.h"
#include "MODBUSMapOwner.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace
{

// Keeps registers reachable by start number, by name and by mnemonic, and converts incoming values
// into what they store. Registers arrive from XML through load() or singly through addRegister();
// the three indexes hold plain pointers, while m_owned decides what gets deleted. A mnemonic value
// passes from mnemonicChanged() to setRegisterFromMnemonic(), where the register's type picks the
// conversion, and then to report(), which hands the register to the owner. A change of units only
// alters scale and offsets and queues the input value with the owner; the stored value follows
// once applyPendingUpdate() is called with it.
const QString MapLabel = QStringLiteral("MODBUSMap");
const QString ManagerLabel = QStringLiteral("MODBUSManager");

// Copying the bytes gives exactly the float with this bit pattern, with no decimal rounding in
// between; the units table relies on that.
float floatFromBits(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Base-10 signed integer; 0 when the text is not one.
qint32 readInt(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// A 32-bit word written signed or unsigned; 0 when the text is neither.
quint32 readWord(const QString &text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    // Both signed and unsigned spellings of a word are accepted: -1 and 4294967295 give the same
    // 32 bits, while 4294967296 is out of range and gives 0.
    if (!ok || value < qlonglong(std::numeric_limits<qint32>::min()) ||
        value > qlonglong(std::numeric_limits<quint32>::max()))
        return 0;
    return quint32(value);
}

float readFloat(const QString &text)
{
    bool ok = false;
    const float value = text.trimmed().toFloat(&ok);
    return ok ? value : 0.0f;
}

// The integer nearest above scaled - 0.5, truncated toward zero, as the servers' 16-bit
// word: low 16 bits, sign-extended. NaN gives 0.
qint16 roundedLow16(float scaled)
{
    // The half is added in double because a float sum could itself round up: 8388609 + 0.5 is no
    // float and would become 8388610.
    const double rounded = std::trunc(double(scaled) + 0.5);
    // Infinity ends here as well as NaN: fmod() of it is NaN, and converting that to an integer is
    // undefined.
    if (!std::isfinite(rounded))
        return 0;
    // fmod() keeps the sign of its first argument, so a negative remainder is moved into 0..65535
    // before the unsigned conversion. 70000 leaves 4464; -3 becomes 65533, which reads as -3 again
    // in 16 bits.
    double low = std::fmod(rounded, 65536.0);
    if (low < 0)
        low += 65536.0;
    return qint16(quint16(low));
}

// Truncation of scaled + 0.5 as a 32-bit integer; out-of-range values saturate.
qint32 rounded32(float scaled)
{
    const double rounded = std::trunc(double(scaled) + 0.5);
    if (std::isnan(rounded))
        return 0;
    // The limits are tested before the cast, since converting a double outside the qint32 range is
    // undefined. Infinities saturate here too, unlike in roundedLow16().
    if (rounded >= 2147483647.0)
        return std::numeric_limits<qint32>::max();
    if (rounded <= -2147483648.0)
        return std::numeric_limits<qint32>::min();
    return qint32(rounded);
}

} // namespace

// A null log is replaced by the discarding sink, so m_log is never null and log() needs no test.
MODBUSMap::MODBUSMap(MODBUSMapOwner *owner, LogSink *log)
    : m_owner(owner), m_log(log ? log : &LogSink::discard())
{
}

MODBUSMap::~MODBUSMap()
{
    clear();
}

void MODBUSMap::setLogSink(LogSink *log)
{
    m_log = log ? log : &LogSink::discard();
}

void MODBUSMap::log(const QString &label, const QString &text) const
{
    m_log->log(label, text);
}

// Formats into a fixed buffer, so a message is cut after 1023 bytes. Text arguments must be passed
// as local 8-bit strings, because the line is decoded that way. Callers test reporting() first,
// which keeps a map without an owner from formatting messages it does not need.
void MODBUSMap::logf(const char *format, ...) const
{
    char line[1024];
    va_list values;
    va_start(values, format);
    std::vsnprintf(line, sizeof line, format, values);
    va_end(values);
    log(MapLabel, QString::fromLocal8Bit(line));
}

// Returns a copy of the list, empty for an unknown mnemonic; the registers themselves still belong
// to the map.
QList<MODBUSRegister *> MODBUSMap::registersForMnemonic(const QString &mnemonic) const
{
    return m_byMnemonic.value(mnemonic);
}

void MODBUSMap::clear()
{
    m_byAddress.clear();
    m_byID.clear();
    m_byMnemonic.clear();
    // Deletion goes by m_owned, which holds each pointer once and also the registers displaced
    // from an index. Going by an index would miss those. Pointers handed out earlier are invalid
    // from here on.
    qDeleteAll(m_owned);
    m_owned.clear();
    m_order.clear();
}

void MODBUSMap::takeRegisters(MODBUSMap &other)
{
    // Without this test clear() would delete the very registers that are to be taken.
    if (&other == this)
        return;
    // Clearing first means the swaps hand empty containers to the other map. All five containers
    // have to move together, or an index would point at registers owned by the other map.
    clear();
    m_byAddress.swap(other.m_byAddress);
    m_byID.swap(other.m_byID);
    m_byMnemonic.swap(other.m_byMnemonic);
    m_owned.swap(other.m_owned);
    m_order.swap(other.m_order);
}

void MODBUSMap::addRegister(MODBUSRegister *reg)
{
    if (!reg)
        return;
    // The width is checked here and not while load() reads the fields, because the type element
    // may come after stringWidth. For other types the same word holds a value and must not be
    // touched.
    if (reg->type == MODBUSRegister::Text && (reg->stringWidth() < MODBUSRegister::MinStringWidth ||
                                              reg->stringWidth() > MODBUSRegister::MaxStringWidth))
        reg->setStringWidth(1);
    // No list is searched for a register new to the map: a large map loads in linear time.
    const bool known = m_owned.contains(reg);
    // The known flag has to be taken before this insert, which makes the register known.
    m_owned.insert(reg);
    if (!known)
        m_order.append(reg);
    // insert() replaces the pointer of an earlier register with the same start. That one stays in
    // m_owned, m_order and its mnemonic list, so it is still fed and still deleted.
    m_byAddress.insert(reg->start, reg);
    m_byID.insert(reg->name, reg);
    QList<MODBUSRegister *> &list = m_byMnemonic[reg->mnemonic];
    if (!known || !list.contains(reg))
        list.append(reg);
}

// Finds the index entries by the register's present start, name and mnemonic, so these must still
// be the ones it was added with. A pointer the map does not own changes nothing, and its ownership
// is unaffected.
void MODBUSMap::removeRegister(MODBUSRegister *reg)
{
    if (!reg)
        return;
    if (!m_owned.remove(reg))
        return;
    // Taken out of the order list before the search below, so that the search cannot find the
    // register itself.
    m_order.removeOne(reg);
    // The entry may belong to a later register with the same start or name; then it must stay, and
    // no successor is needed.
    bool heldStart = m_byAddress.value(reg->start) == reg;
    bool heldName = m_byID.value(reg->name) == reg;
    if (heldStart)
        m_byAddress.remove(reg->start);
    if (heldName)
        m_byID.remove(reg->name);
    auto list = m_byMnemonic.find(reg->mnemonic);
    if (list != m_byMnemonic.end()) {
        list->removeAll(reg);
        if (list->isEmpty())
            m_byMnemonic.erase(list);
    }
    // Walks from the latest added to the earliest, filling each freed place with the first match.
    // With A, B and C added in that order at start 100, removing C gives the place to B, while
    // removing A leaves C in it. Start and name may go to different registers.
    for (auto other = m_order.crbegin(); (heldStart || heldName) && other != m_order.crend(); ++other) {
        if (heldStart && (*other)->start == reg->start) {
            m_byAddress.insert(reg->start, *other);
            heldStart = false;
        }
        if (heldName && (*other)->name == reg->name) {
            m_byID.insert(reg->name, *other);
            heldName = false;
        }
    }
}

bool MODBUSMap::load(QXmlStreamReader &reader, const QString &rootName, int maxRegisters)
{
    if (!reader.isStartElement() || reader.name() != rootName)
        return false;
    // Registers are collected here first and join the map only after the whole element has been
    // read, so a failure needs only this list deleted.
    QList<MODBUSRegister *> read;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("reg")) {
            reader.skipCurrentElement();
            continue;
        }
        // Tested before the register is created: with a limit of 2, the third reg element ends the
        // load. A negative limit means none. The reader is then left inside the map element.
        if (maxRegisters >= 0 && read.size() >= maxRegisters) {
            log(MapLabel,
                QStringLiteral("map holds more than %1 registers; no register taken").arg(maxRegisters));
            qDeleteAll(read);
            return false;
        }
        auto *reg = new MODBUSRegister;
        // Listed before its fields are read, so that an error halfway through them still gets it
        // deleted.
        read.append(reg);
        while (reader.readNextStartElement()) {
            // The name is copied because the view returned by the reader does not outlast the next
            // read, which readElementText() performs. Unknown fields are read too and then
            // ignored.
            const QString field = reader.name().toString();
            const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
            if (field == QLatin1String("name"))
                reg->name = text;
            else if (field == QLatin1String("desc"))
                reg->desc = text;
            else if (field == QLatin1String("mnemonic"))
                reg->mnemonic = text;
            else if (field == QLatin1String("stringValue"))
                reg->stringValue = text;
            else if (field == QLatin1String("class"))
                reg->regClass = readInt(text);
            else if (field == QLatin1String("start"))
                reg->start = readInt(text);
            else if (field == QLatin1String("end"))
                reg->end = readInt(text);
            else if (field == QLatin1String("type"))
                reg->type = readInt(text);
            else if (field == QLatin1String("intval") || field == QLatin1String("stringWidth"))
                reg->valueWord = readWord(text);
            else if (field == QLatin1String("scale"))
                reg->scale = readFloat(text);
            else if (field == QLatin1String("offsetIn"))
                reg->offsetIn = readFloat(text);
            else if (field == QLatin1String("offsetOut"))
                reg->offsetOut = readFloat(text);
            else if (field == QLatin1String("floatval"))
                reg->setFloatval(readFloat(text));
        }
    }
    // readNextStartElement() returns false both at the end of the element and on an error, so only
    // this test tells a complete map from a broken one.
    if (reader.hasError()) {
        log(MapLabel, QStringLiteral("map XML unreadable at line %1: %2; no register taken")
                          .arg(reader.lineNumber())
                          .arg(reader.errorString()));
        qDeleteAll(read);
        return false;
    }
    // Added in document order, so of two registers with the same start or name the later one holds
    // the index place.
    for (MODBUSRegister *reg : read)
        addRegister(reg);
    return true;
}

QString MODBUSMap::floatText(float value)
{
    // NaN compares unequal even to itself, so the round-trip test below could not succeed for it.
    if (!std::isfinite(value))
        return QString::number(double(value), 'g', 9);
    // Tries growing precision until the text reads back as the same float: 100002.8984375 fails
    // with 6 digits as 100003 and passes with 7 as 100002.9. Nine digits are enough for any float,
    // so the last step needs no test.
    for (int precision = 1; precision < 9; ++precision) {
        const QString text = QString::number(double(value), 'g', precision);
        if (text.toFloat() == value)
            return text;
    }
    return QString::number(double(value), 'g', 9);
}

// Writes the registers of the address index in ascending start order, one for each start number.
// The reader must find the same element names that load() compares.
bool MODBUSMap::save(QXmlStreamWriter &writer, const QString &rootName) const
{
    writer.writeStartElement(rootName);
    for (const MODBUSRegister *reg : m_byAddress) {
        writer.writeStartElement(QStringLiteral("reg"));
        writer.writeTextElement(QStringLiteral("name"), reg->name);
        writer.writeTextElement(QStringLiteral("desc"), reg->desc);
        writer.writeTextElement(QStringLiteral("class"), QString::number(reg->regClass));
        writer.writeTextElement(QStringLiteral("start"), QString::number(reg->start));
        writer.writeTextElement(QStringLiteral("end"), QString::number(reg->end));
        writer.writeTextElement(QStringLiteral("type"), QString::number(reg->type));
        writer.writeTextElement(QStringLiteral("mnemonic"), reg->mnemonic);
        writer.writeTextElement(QStringLiteral("scale"), floatText(reg->scale));
        writer.writeTextElement(QStringLiteral("offsetIn"), floatText(reg->offsetIn));
        writer.writeTextElement(QStringLiteral("offsetOut"), floatText(reg->offsetOut));
        // The type decides which value element is written, as one word serves as integer value or
        // text width. load() needs no such choice, because it goes by the element name.
        if (reg->type == MODBUSRegister::Float32) {
            writer.writeTextElement(QStringLiteral("floatval"), floatText(reg->floatval()));
        } else if (reg->type == MODBUSRegister::Text) {
            writer.writeTextElement(QStringLiteral("stringWidth"), QString::number(reg->stringWidth()));
            writer.writeTextElement(QStringLiteral("stringValue"), reg->stringValue);
        } else {
            writer.writeTextElement(QStringLiteral("intval"), QString::number(reg->valueWord));
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    return true;
}

// Copies through the XML form, so the new registers are separate objects and pointers to this
// map's former ones become invalid. Owner, log and file name stay.
bool MODBUSMap::copyFrom(const MODBUSMap &other)
{
    if (&other == this)
        return true;
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter writer(&buffer);
        other.save(writer, QStringLiteral("map"));
    }
    // load() adds to what is there, so the old registers have to go first.
    clear();
    QXmlStreamReader reader(bytes);
    // load() expects the reader to stand on the map's start element already.
    reader.readNextStartElement();
    return load(reader, QStringLiteral("map"));
}

void MODBUSMap::report(MODBUSRegister *reg)
{
    if (m_owner)
        m_owner->sendRegisterValue(reg);
}

// The direct stores take the value as it is, without scale or offsets, and report only after a
// store; a refused type changes nothing.
bool MODBUSMap::setRegister(MODBUSRegister *reg, float value)
{
    if (!reg || reg->type != MODBUSRegister::Float32)
        return false;
    reg->setFloatval(value);
    report(reg);
    return true;
}

bool MODBUSMap::setRegister(MODBUSRegister *reg, qint32 value)
{
    if (!reg || reg->type == MODBUSRegister::Float32)
        return false;
    reg->setIntval(value);
    report(reg);
    return true;
}

bool MODBUSMap::setRegister(MODBUSRegister *reg, const QString &text, int width)
{
    if (!reg || reg->type != MODBUSRegister::Text)
        return false;
    reg->stringValue = text;
    reg->setStringWidth(width);
    report(reg);
    return true;
}

// Finds the register by name and leaves the type check to the overload it calls, so the result can
// be false for a register that exists.
bool MODBUSMap::setRegister(const QString &registerID, qint32 value)
{
    MODBUSRegister *reg = m_byID.value(registerID);
    if (!reg) {
        log(MapLabel, QStringLiteral("REGISTER NOT FOUND!"));
        return false;
    }
    if (reporting())
        logf("setRegister %s = %d", registerID.toLocal8Bit().constData(), int(value));
    return setRegister(reg, value);
}

bool MODBUSMap::setRegisterFromMnemonic(MODBUSRegister *reg, float value)
{
    if (!reg)
        return false;
    // The input offset comes off before scaling and the output offset goes on after it. With the
    // Fahrenheit settings (scale 1.8, offsetOut 32), 25 becomes 25 * 1.8 + 32 = 77.
    const float scaled = (value - reg->offsetIn) * reg->scale + reg->offsetOut;
    if (reporting())
        logf("Mnemonic %s input %f scaled to %f for register %s", reg->mnemonic.toLocal8Bit().constData(),
             double(value), double(scaled), reg->name.toLocal8Bit().constData());
    switch (reg->type) {
    case MODBUSRegister::Int16:
        reg->setIntval(roundedLow16(scaled));
        break;
    case MODBUSRegister::Int32:
        reg->setIntval(rounded32(scaled));
        break;
    case MODBUSRegister::Float32:
        reg->setFloatval(scaled);
        break;
    // A text register, or one of unknown type, takes no number; it is neither changed nor
    // reported.
    default:
        return false;
    }
    report(reg);
    return true;
}

// Unlike the float overload, this one applies neither scale nor offsets.
bool MODBUSMap::setRegisterFromMnemonic(MODBUSRegister *reg, qint32 value)
{
    if (!reg)
        return false;
    if (reporting())
        logf("Mnemonic %s input %d for register %s", reg->mnemonic.toLocal8Bit().constData(), int(value),
             reg->name.toLocal8Bit().constData());
    switch (reg->type) {
    case MODBUSRegister::Int16:
        // Keeps the low 16 bits and reads them as signed: 40000 is stored as -25536, and 70000 as
        // 4464.
        reg->setIntval(qint16(quint16(value)));
        break;
    case MODBUSRegister::Int32:
        reg->setIntval(value);
        break;
    case MODBUSRegister::Float32:
        // A float holds integers exactly only up to 16777216 in magnitude; larger ones may be
        // rounded.
        reg->setFloatval(float(value));
        break;
    default:
        return false;
    }
    report(reg);
    return true;
}

bool MODBUSMap::setRegisterFromMnemonic(MODBUSRegister *reg, const QString &text, int width)
{
    if (!reg)
        return false;
    if (reporting())
        logf("Mnemonic %s input %s width %d for register %s", reg->mnemonic.toLocal8Bit().constData(),
             text.toLocal8Bit().constData(), width, reg->name.toLocal8Bit().constData());
    if (reg->type != MODBUSRegister::Text)
        return false;
    reg->stringValue = text;
    reg->setStringWidth(width);
    report(reg);
    return true;
}

// The count includes registers whose type refused the value, so 0 means only that no register has
// the mnemonic. The walk runs over a copy of the list, which a change to the index during a report
// does not disturb.
int MODBUSMap::mnemonicChanged(const QString &mnemonic, float value)
{
    const QList<MODBUSRegister *> list = m_byMnemonic.value(mnemonic);
    for (MODBUSRegister *reg : list)
        setRegisterFromMnemonic(reg, value);
    return int(list.size());
}

int MODBUSMap::mnemonicChanged(const QString &mnemonic, qint32 value)
{
    const QList<MODBUSRegister *> list = m_byMnemonic.value(mnemonic);
    for (MODBUSRegister *reg : list)
        setRegisterFromMnemonic(reg, value);
    return int(list.size());
}

int MODBUSMap::mnemonicChanged(const QString &mnemonic, const QString &text, int width)
{
    const QList<MODBUSRegister *> list = m_byMnemonic.value(mnemonic);
    for (MODBUSRegister *reg : list)
        setRegisterFromMnemonic(reg, text, width);
    return int(list.size());
}

// The register is looked up by name at this moment, so an update queued for one that has since
// left the map is dropped. The value is the unscaled input; the present scale and offsets are
// applied now.
void MODBUSMap::applyPendingUpdate(const QString &registerID, float value)
{
    if (MODBUSRegister *reg = m_byID.value(registerID))
        setRegisterFromMnemonic(reg, value);
}

void MODBUSMap::setUnitsForRegister(MODBUSRegister *reg, int dataType, int unitsCode)
{
    if (!reg)
        return;
    // Starts from the identity conversion, so nothing of an earlier unit remains and an unlisted
    // code stores the value unscaled. For pressure, code 1 turns 100 psi into 689.5.
    reg->offsetIn = 0.0f;
    reg->offsetOut = 0.0f;
    reg->scale = 1.0f;
    if (dataType == Pressure) {
        switch (unitsCode) {
        case 1:
            reg->scale = floatFromBits(0x40DCA3D7); // 6.895: kilopascals
            break;
        case 2:
            reg->scale = floatFromBits(0x3BE1EF74); // 0.006895: megapascals
            break;
        case 3:
            reg->scale = floatFromBits(0x47C35173); // 100002.8984375
            break;
        default:
            break; // 0 psi, others unchanged
        }
    } else if (unitsCode == 0) {
        reg->scale = floatFromBits(0x3FE66666); // 1.8: degrees Fahrenheit
        reg->offsetOut = 32.0f;
    }
}

void MODBUSMap::setHistoricalDataUnits(MODBUSMapOwner *owner, int dataType, int unitsCode)
{
    // The anchors make the whole mnemonic match: G1PH2 is taken, G1PH2X is not. The patterns are
    // static so that they are built once.
    static const QRegularExpression pressure(QStringLiteral("\\AG[0-9]+PH[0-9]+\\z"));
    static const QRegularExpression temperature(QStringLiteral("\\AG[0-9]+TH[0-9]+\\z"));
    const QRegularExpression &pattern = dataType == Pressure ? pressure : temperature;
    // The const view keeps the loop from detaching the map's shared data.
    for (MODBUSRegister *reg : std::as_const(m_byAddress)) {
        if (!pattern.match(reg->mnemonic).hasMatch())
            continue;
        const float value = owner ? owner->mnemonicValueAsFloat(reg->mnemonic) : 0.0f;
        // The new units are set before the value is queued, so the later recomputation uses them.
        // The stored value itself is not changed here, and without an owner only the units change.
        setUnitsForRegister(reg, dataType, unitsCode);
        if (owner)
            owner->addPendingUpdate(reg->name, value);
    }
}

void MODBUSMap::addHistoricalData(MODBUSMapOwner *owner, int gauge, int dataType, int unitsCode, int count,
                                  const float *values)
{
    char line[256];
    std::snprintf(line, sizeof line, "addHistoricalData() G%d DT%d U%d C%d, V[0]=%f", gauge + 1, dataType,
                  unitsCode, count, count > 0 && values ? double(values[0]) : 0.0);
    log(ManagerLabel, QString::fromLatin1(line));
    // The gauge argument counts from 0 and the mnemonics from 1: gauge 0 looks for G1HD.
    const QString prefix = QStringLiteral("G%1HD").arg(qint64(gauge) + 1);
    const QRegularExpression pattern(
        QStringLiteral("\\A%1[0-9]+\\z").arg(QRegularExpression::escape(prefix)));
    for (MODBUSRegister *reg : std::as_const(m_byAddress)) {
        if (!pattern.match(reg->mnemonic).hasMatch())
            continue;
        bool ok = false;
        // The pattern leaves only digits after the prefix, so the conversion fails only for a
        // number too large for 64 bits; the value is then 0.
        const qlonglong m = QStringView(reg->mnemonic).mid(prefix.size()).toLongLong(&ok);
        setUnitsForRegister(reg, dataType, unitsCode);
        // The first value, at position 0, goes to no register. With a count of 5, G1HD0 takes
        // values[1], G1HD3 takes values[4], and G1HD4 gets 0.
        const float value = ok && values && m + 1 < count ? values[m + 1] : 0.0f;
        if (owner)
            owner->addPendingUpdate(reg->name, value);
    }
}

// The leading :: selects the free function; without it the name would find this member again and
// recurse without end. The same goes for the two methods below.
void MODBUSMap::swapFloat(int mode, unsigned char *bytes)
{
    ::swapFloat(mode, bytes);
}

void MODBUSMap::swapInt32(int mode, unsigned char *bytes)
{
    ::swapInt32(mode, bytes);
}

void MODBUSMap::swapInt16(int mode, unsigned char *bytes)
{
    ::swapInt16(mode, bytes);
}
