// The units catalogue: conversions, classes, their XML files and the built-in set.
#include "UnitsCatalogue.h"

#include "StagedFile.h"

#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

#include <charconv>
#include <cmath>

namespace
{
// Holds two process-wide maps keyed by name, one of conversions and one of classes, and turns raw
// values into text through the conversions. A class keeps its own copy of its current conversion,
// so a later change to the map entry does not reach it until the conversion is selected again.
// Constructing or reading a conversion also registers its class, which changes the class map as a
// side effect. Class files store only the conversion's name, so conversions must be loaded before
// classes.
constexpr double NoValue = -999.0;

QMap<QString, unitsConversion> &conversions()
{
    // Built on first use, so it exists even when another static object reaches it during start-up.
    // QMap keeps its keys sorted, which gives the name lists and the saved files their order.
    static QMap<QString, unitsConversion> table;
    return table;
}

QMap<QString, unitsClass> &classes()
{
    static QMap<QString, unitsClass> table;
    return table;
}

QString numberText(double value)
{
    // Six significant digits go into the files: 6.89475728034 is stored as 6.89476, and 1/1048576
    // as 9.53674e-07.
    return generalNumber(value, 6);
}

double numberAttribute(const QXmlStreamAttributes &attributes, const char *name)
{
    // A missing or unreadable attribute gives 0, so a caller whose default is something else must
    // test for the attribute first.
    return attributes.value(QLatin1String(name)).toString().toDouble();
}

int intAttribute(const QXmlStreamAttributes &attributes, const char *name)
{
    return attributes.value(QLatin1String(name)).toString().toInt();
}
} // namespace

QString generalNumber(double value, int precision)
{
    char text[64];
    // to_chars ignores the locale, so the decimal separator is a point on every machine. It writes
    // no terminating null, which is why the length is taken from result.ptr.
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
    return QString::fromLatin1(text, int(result.ptr - text));
}

unitsConversion::unitsConversion(const QString &name, const QString &unitsClassName, const QString &unitsText,
                                 const QString &unitsLongText, int linear, double rawOffset, double factor,
                                 double scaledOffset, bool applyRangeCheck, double minValid, double maxValid,
                                 double unitEpsilon, int displayMethod, int width, int base, char formatType,
                                 int precision, QChar fillChar, const QString &format)
    : name(name), unitsClassName(unitsClassName), unitsText(unitsText), unitsLongText(unitsLongText),
      linear(linear), rawOffset(rawOffset), factor(factor), scaledOffset(scaledOffset),
      m_applyRangeCheck(applyRangeCheck), m_minValid(minValid), m_maxValid(maxValid),
      m_unitEpsilon(unitEpsilon), displayMethod(displayMethod), width(width), base(base),
      formatType(formatType), m_precision(precision), fillChar(fillChar), format(format)
{
    // Even a temporary conversion registers its class here, so the class exists before any
    // conversion is selected for it.
    if (!unitsClassName.isEmpty())
        ensureUnitsClass(unitsClassName);
}

double unitsConversion::fromScaled(double scaled) const
{
    // The no-value marker passes through unscaled, so it is still recognised afterwards.
    if (scaled == NoValue || linear == 0)
        return scaled;
    // Undoes the steps of formatValue in reverse order: 212 degF gives (212 - 32) / 1.8 - 0 = 100
    // degC. A linear conversion needs a factor other than zero for this division.
    return (scaled - scaledOffset) / factor - rawOffset;
}

QString unitsConversion::formatValue(double raw, int suffixMode) const
{
    // The marker is tested on the raw value, before scaling could turn it into an ordinary number.
    if (raw == NoValue)
        return QString();
    // Adds the raw offset, multiplies, then adds the scaled offset: 100 degC as degF is (100 + 0)
    // * 1.8 + 32 = 212.
    const double v = linear == 1 ? (raw + rawOffset) * factor + scaledOffset : raw;
    const QString suffix = suffixMode == 1 ? unitsText : unitsLongText;

    if (displayMethod == 1 || displayMethod == 11) {
        double truncated = std::trunc(v);
        // Clamped before the cast, because converting a double outside the range of qint32 is
        // undefined: 3e9 becomes 2147483647. The fraction is dropped towards zero, so -3.9 becomes
        // -3.
        qint32 n = truncated >= 2147483647.0    ? 2147483647
                   : truncated <= -2147483648.0 ? qint32(-2147483647 - 1)
                                                : qint32(truncated);
        // The format takes the place of %1 and brings its own %1 along: "0x%1" gives "0x%1 %2".
        // The number then fills %1, and the suffix fills %2 further down.
        QString pattern = (suffixMode == 1 || suffixMode == 2) ? QStringLiteral("%1 %2").arg(format) : format;
        QString text;
        if (base == 16 && n < 0) {
            // Negative hexadecimal: two's complement in the field's own width.
            quint32 bits = quint32(n);
            // -1 prints as ff at width 2, as ffff at width 4 and as ffffffff at width 8. A width
            // of 0 keeps all 32 bits.
            if (width > 0 && width <= 2)
                bits &= 0xFF;
            else if (width > 0 && width <= 4)
                bits &= 0xFFFF;
            text = pattern.arg(bits, width, base, fillChar);
        } else {
            // The width is a minimum, so nothing is cut off: 300 in a two-digit hexadecimal field
            // prints as 12c.
            text = pattern.arg(n, width, base, fillChar);
        }
        if (suffixMode == 1 || suffixMode == 2)
            text = text.arg(suffix);
        return text;
    }
    // The format member plays no part for non-integer methods. Here 14.5 with the psi settings and
    // suffix mode 1 becomes "14.50 psi".
    if (suffixMode == 1 || suffixMode == 2)
        return QStringLiteral("%1 %2").arg(v, width, formatType, m_precision, fillChar).arg(suffix);
    return QStringLiteral("%1").arg(v, width, formatType, m_precision, fillChar);
}

bool unitsConversion::writeXml(QXmlStreamWriter &writer, const QString &elementName) const
{
    // The attributes below attach to this element, so nothing else may be written in between.
    // Values at their default are left out, and readXml must assume the same defaults or a saved
    // conversion would come back changed.
    writer.writeEmptyElement(elementName);
    writer.writeAttribute(QStringLiteral("name"), name);
    writer.writeAttribute(QStringLiteral("class"), unitsClassName);
    if (linear == 1)
        writer.writeAttribute(QStringLiteral("scalingMethod"), QStringLiteral("linear"));
    if (rawOffset != 0)
        writer.writeAttribute(QStringLiteral("rawOffset"), numberText(rawOffset));
    if (factor != 1)
        writer.writeAttribute(QStringLiteral("factor"), numberText(factor));
    if (scaledOffset != 0)
        writer.writeAttribute(QStringLiteral("scaledOffset"), numberText(scaledOffset));
    // The limits are stored only while the check is on; otherwise they read back as 0.
    if (m_applyRangeCheck) {
        writer.writeAttribute(QStringLiteral("applyRangeCheck"), QStringLiteral("true"));
        writer.writeAttribute(QStringLiteral("minValid"), numberText(m_minValid));
        writer.writeAttribute(QStringLiteral("maxValid"), numberText(m_maxValid));
    }
    if (m_unitEpsilon != 0)
        writer.writeAttribute(QStringLiteral("unitEpsilon"), numberText(m_unitEpsilon));
    // Any method other than 0, 1 and 10 is written as locale-integer, which reads back as 11.
    if (displayMethod != 0)
        writer.writeAttribute(QStringLiteral("displayMethod"), displayMethod == 1 ? QStringLiteral("integer")
                                                               : displayMethod == 10
                                                                   ? QStringLiteral("locale-double")
                                                                   : QStringLiteral("locale-integer"));
    if (width != 0)
        writer.writeAttribute(QStringLiteral("width"), QString::number(width));
    if (base != 10)
        writer.writeAttribute(QStringLiteral("base"), QString::number(base));
    // Stored as a decimal character code, so 'f' is written as 102.
    if (formatType != 'g')
        writer.writeAttribute(QStringLiteral("formatType"),
                              QString::number(int(static_cast<signed char>(formatType))));
    if (m_precision != -1)
        writer.writeAttribute(QStringLiteral("precision"), QString::number(m_precision));
    // Codes from 128 to 255 come out negative, such as 160 as -96, and the mask in readXml
    // restores them. A character above 0xFF does not fit this form and is written as 0.
    if (fillChar != QLatin1Char(' ')) {
        const ushort code = fillChar.unicode();
        writer.writeAttribute(QStringLiteral("fillChar"),
                              code > 0xFF ? QStringLiteral("0")
                                          : QString::number(int(static_cast<signed char>(code))));
    }
    if (format != QLatin1String("%1"))
        writer.writeAttribute(QStringLiteral("format"), format);
    if (!unitsText.isEmpty())
        writer.writeAttribute(QStringLiteral("unitsText"), unitsText);
    if (unitsLongText != unitsText)
        writer.writeAttribute(QStringLiteral("unitsLongText"), unitsLongText);
    // Write errors do not show in this result; finishDocument picks them up from the writer.
    return true;
}

bool unitsConversion::readXml(QXmlStreamReader &reader, const QString &elementName)
{
    // Another element leaves the object untouched, and the loaders use the false result to skip
    // it.
    if (reader.name() != elementName)
        return false;
    const QXmlStreamAttributes a = reader.attributes();
    auto has = [&a](const char *attribute) { return a.hasAttribute(QLatin1String(attribute)); };
    name = a.value(QLatin1String("name")).toString();
    unitsClassName = a.value(QLatin1String("class")).toString();
    if (!unitsClassName.isEmpty())
        ensureUnitsClass(unitsClassName);
    linear = has("scalingMethod") && a.value(QLatin1String("scalingMethod"))
                                             .compare(QLatin1String("linear"), Qt::CaseInsensitive) == 0
                 ? 1
                 : 0;
    rawOffset = numberAttribute(a, "rawOffset");
    // Must be read before the factor, whose correction depends on the unit text.
    if (has("unitsText"))
        unitsText = a.value(QLatin1String("unitsText")).toString();
    if (has("factor")) {
        factor = numberAttribute(a, "factor");
        // Replaces an inverted factor. A file with 0.145038 for kPa holds psi per kPa, lies within
        // 0.1 of 0.145 and becomes 6.89475728034; a stored 6.89476 is far outside and stays. The
        // bar test does the same around 14.5.
        if (unitsText == QLatin1String("kPa") && std::fabs(factor - 0.145) < 0.1)
            factor = 6.89475728034;
        else if (unitsText == QLatin1String("bar") && std::fabs(factor - 14.5) < 0.1)
            factor = 0.0689475728034;
    } else {
        // Set explicitly, because the 0 that numberAttribute gives for a missing attribute would
        // scale every value to nothing.
        factor = 1;
    }
    scaledOffset = numberAttribute(a, "scaledOffset");
    // Only the word "true", in upper or lower case, turns the check on; "1" leaves it off.
    m_applyRangeCheck =
        has("applyRangeCheck") &&
        a.value(QLatin1String("applyRangeCheck")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    m_minValid = numberAttribute(a, "minValid");
    m_maxValid = numberAttribute(a, "maxValid");
    m_unitEpsilon = numberAttribute(a, "unitEpsilon");
    if (!has("displayMethod")) {
        displayMethod = 0;
    } else {
        const QString method = a.value(QLatin1String("displayMethod")).toString();
        if (method.compare(QLatin1String("integer"), Qt::CaseInsensitive) == 0)
            displayMethod = 1;
        else if (method.compare(QLatin1String("locale-double"), Qt::CaseInsensitive) == 0)
            displayMethod = 10;
        else
            displayMethod = 11;
    }
    width = has("width") ? intAttribute(a, "width") : 0;
    base = has("base") ? intAttribute(a, "base") : 10;
    // The mask undoes the signed form used when writing: -96 & 0xFF is 160 again.
    formatType = has("formatType") ? char(intAttribute(a, "formatType") & 0xFF) : 'g';
    m_precision = has("precision") ? intAttribute(a, "precision") : -1;
    fillChar = has("fillChar") ? QChar(ushort(intAttribute(a, "fillChar") & 0xFF)) : QChar(QLatin1Char(' '));
    format = has("format") ? a.value(QLatin1String("format")).toString() : QStringLiteral("%1");
    if (has("unitsLongText"))
        unitsLongText = a.value(QLatin1String("unitsLongText")).toString();
    // writeXml leaves out a long text equal to the short one, so the short one is copied back
    // here.
    if (unitsLongText.isEmpty() && !unitsText.isEmpty())
        unitsLongText = unitsText;
    return true;
}

unitsClass::unitsClass(const QString &name, const QString &currentConversionName) : name(name)
{
    // An unknown name yields the blank placeholder, which leaves the class without a current
    // conversion.
    if (!currentConversionName.isEmpty())
        currentConversion = findUnitsConversion(currentConversionName);
}

bool unitsClass::setCurrentConversion(const QString &conversionName)
{
    const unitsConversion &conversion = findUnitsConversion(conversionName);
    // An empty name marks the placeholder of a failed lookup. The class then keeps the conversion
    // it had.
    if (conversion.name.isEmpty())
        return false;
    currentConversion = conversion;
    return true;
}

bool unitsClass::writeXml(QXmlStreamWriter &writer, const QString &elementName) const
{
    writer.writeEmptyElement(elementName);
    writer.writeAttribute(QStringLiteral("name"), name);
    if (!currentConversion.name.isEmpty())
        writer.writeAttribute(QStringLiteral("currentConversion"), currentConversion.name);
    return true;
}

bool unitsClass::readXml(QXmlStreamReader &reader, const QString &elementName)
{
    if (reader.name() != elementName)
        return false;
    const QXmlStreamAttributes a = reader.attributes();
    name = a.value(QLatin1String("name")).toString();
    // Looked up at once, so only conversions already in the map are found; an unknown name leaves
    // the current conversion blank.
    if (a.hasAttribute(QLatin1String("currentConversion")))
        currentConversion = findUnitsConversion(a.value(QLatin1String("currentConversion")).toString());
    return true;
}

void unitsClass::reset()
{
    name.clear();
    currentConversion = unitsConversion();
}

unitsConversion &findUnitsConversion(const QString &name)
{
    static unitsConversion placeholder;
    // The result refers to the map entry itself, so changes through it alter the catalogue. It
    // must not be held across a clear or a load, which remove the entry.
    auto it = conversions().find(name);
    if (it != conversions().end())
        return it.value();
    // All failed lookups share one object. Blanking it each time drops whatever a caller wrote
    // into it, and also changes it for anyone still holding the earlier reference.
    placeholder = unitsConversion();
    return placeholder;
}

unitsClass &findUnitsClass(const QString &name)
{
    static unitsClass placeholder;
    auto it = classes().find(name);
    if (it != classes().end())
        return it.value();
    placeholder.reset();
    return placeholder;
}

void ensureUnitsClass(const QString &name)
{
    // insert would replace an existing class and lose its selected conversion, hence the test.
    if (!classes().contains(name))
        classes().insert(name, unitsClass(name));
}

QStringList unitsClassNames()
{
    return classes().keys();
}

QStringList unitsConversionNames()
{
    return conversions().keys();
}

void clearUnitsCatalogue()
{
    conversions().clear();
    classes().clear();
}

void createDefaultUnitsConversions()
{
    const QChar space(QLatin1Char(' '));
    const QChar zero(QLatin1Char('0'));
    const QString plain = QStringLiteral("%1");
    const QString hex = QStringLiteral("0x%1");
    // Within a class, the entry with linear 0 shows the raw value, so raw pressures are psi and
    // raw temperatures degC. The others scale from it: 14.5 psi times 6.89475728034 shows as 99.97
    // kPa. Building this array already registers the classes.
    const unitsConversion builtIn[] = {
        {"Pressure.PSI", "Pressure", "psi", "psi", 0, 0, 1, 0, true, 0, 20000, 0, 0, 0, 10, 'f', 2, space,
         plain},
        {"Pressure.kPa", "Pressure", "kPa", "kPa", 1, 0, 6.89475728034, 0, true, 0, 20000, 0, 0, 0, 10, 'f',
         2, space, plain},
        {"Pressure.bar", "Pressure", "bar", "bar", 1, 0, 0.0689475728034, 0, true, 0, 20000, 0, 0, 0, 10, 'f',
         2, space, plain},
        {"Temperature.degC", "Temperature", "degC", "degC", 0, 0, 1, 0, true, -40, 300, 0, 0, 0, 10, 'f', 1,
         space, plain},
        {"Temperature.degF", "Temperature", "degF", "degF", 1, 0, 1.8, 32, true, -40, 300, 0, 0, 0, 10, 'f',
         1, space, plain},
        {"MemoryFree.KB", "MemoryFree", "KB", "KB", 0, 0, 1, 0, false, 0, 0, 1.0 / 1024, 0, 0, 10, 'f', 0,
         space, plain},
        {"MemoryFree.MB", "MemoryFree", "MB", "MB", 1, 0, 1.0 / 1024, 0, false, 0, 0, 1.0 / 1048576, 0, 0, 10,
         'f', 1, space, plain},
        {"DiskSpace.KB", "DiskSpace", "KB", "KB", 0, 0, 1, 0, false, 0, 0, 1.0 / 1024, 0, 0, 10, 'f', 0,
         space, plain},
        {"DiskSpace.MB", "DiskSpace", "MB", "MB", 1, 0, 1.0 / 1024, 0, false, 0, 0, 1.0 / 1048576, 0, 0, 10,
         'f', 1, space, plain},
        {"DiskSpace.GB", "DiskSpace", "GB", "GB", 1, 0, 1.0 / 1048576, 0, false, 0, 0, 1.0 / 1073741824, 0, 0,
         10, 'f', 2, space, plain},
        {"Voltage.V", "Voltage", "V", "V", 0, 0, 1, 0, true, -10, 200, 0, 0, 0, 10, 'f', 3, space, plain},
        {"Voltage.mV", "Voltage", "mV", "mV", 1, 0, 1000, 0, true, -10, 200, 0, 0, 0, 10, 'f', 1, space,
         plain},
        {"Current.A", "Current", "A", "A", 0, 0, 1, 0, true, -10, 10, 0, 0, 0, 10, 'f', 3, space, plain},
        {"Current.mA", "Current", "mA", "mA", 1, 0, 1000, 0, true, -10, 10, 0, 0, 0, 10, 'f', 1, space,
         plain},
        {"Hex8", "Hex8", "", "", 0, 0, 1, 0, false, 0, 0, 1, 1, 2, 16, 'f', 3, zero, hex},
        {"Hex16", "Hex16", "", "", 0, 0, 1, 0, false, 0, 0, 1, 1, 4, 16, 'f', 3, zero, hex},
        {"Hex32", "Hex32", "", "", 0, 0, 1, 0, false, 0, 0, 1, 1, 8, 16, 'f', 3, zero, hex},
        {"Integer", "Integer", "", "", 0, 0, 1, 0, false, 0, 0, 1, 1, 0, 10, 'g', -1, space, plain},
        {"Scientific", "Scientific", "", "", 0, 0, 1, 0, false, 0, 0, 0, 0, 0, 10, 'g', 3, space, plain},
        {"CPULoad", "CPULoad", "", "", 0, 0, 1, 0, false, 0, 0, 0, 0, 0, 10, 'f', 2, space, plain},
        {"Vibration.g", "Vibration", "g", "g", 0, 0, 1, 0, false, 0, 0, 0, 0, 0, 10, 'f', 3, space, plain},
    };
    // Overwrites entries of the same name and leaves other conversions in place. It has to precede
    // the selection below, which looks the names up in this map.
    for (const unitsConversion &conversion : builtIn)
        conversions().insert(conversion.name, conversion);
    const char *const current[][2] = {
        {"Pressure", "Pressure.PSI"},
        {"Temperature", "Temperature.degF"},
        {"MemoryFree", "MemoryFree.KB"},
        {"DiskSpace", "DiskSpace.KB"},
        {"Voltage", "Voltage.V"},
        {"Current", "Current.mA"},
        {"Hex8", "Hex8"},
        {"Hex16", "Hex16"},
        {"Hex32", "Hex32"},
        {"Integer", "Integer"},
        {"Scientific", "Scientific"},
        {"CPULoad", "CPULoad"},
        {"Vibration", "Vibration.g"},
    };
    for (const auto &pair : current) {
        ensureUnitsClass(QLatin1String(pair[0]));
        // Replaces any conversion selected earlier for these classes, which is why
        // loadUnitsConversions sets the class map aside before calling this.
        classes()[QLatin1String(pair[0])].setCurrentConversion(QLatin1String(pair[1]));
    }
}

bool loadUnitsConversions(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Taken after the file has opened, so a missing file changes nothing. The built-in set is then
    // created only to be copied, and the class map is put back with the selections it had.
    const QMap<QString, unitsClass> rememberedClasses = classes();
    createDefaultUnitsConversions();
    const QMap<QString, unitsConversion> defaultConversions = conversions();
    const QMap<QString, unitsClass> defaultClasses = classes();
    conversions().clear();
    classes() = rememberedClasses;

    QXmlStreamReader reader(&file);
    bool rootSeen = false;
    while (!reader.atEnd()) {
        reader.readNext();
        // A parse error ends the reading but not the load: conversions read so far stay, the
        // defaults are still filled in and the result is true.
        if (reader.hasError())
            break;
        if (!reader.isStartElement())
            continue;
        // The first element is taken as the root and skipped whatever its name.
        if (!rootSeen) {
            rootSeen = true;
            continue;
        }
        // A fresh object for each element, because readXml leaves the unit texts as they are when
        // their attributes are missing.
        unitsConversion conversion;
        if (conversion.readXml(reader, QStringLiteral("unitsConversion")))
            conversions().insert(conversion.name, conversion);
    }
    for (auto it = defaultConversions.begin(); it != defaultConversions.end(); ++it) {
        // An entry from the file wins over the built-in one of the same name; only missing names
        // are added. Their classes need registering again because the class map was restored from
        // before the defaults.
        if (!conversions().contains(it.key())) {
            conversions().insert(it.key(), it.value());
            ensureUnitsClass(it.value().unitsClassName);
        }
    }
    for (auto it = classes().begin(); it != classes().end(); ++it) {
        // Runs once the conversions are complete, so the default name can be found. A newly
        // registered Temperature gets Temperature.degF, while a class that already has a selection
        // keeps it.
        if (it.value().currentConversion.name.isEmpty() && defaultClasses.contains(it.key()))
            it.value().setCurrentConversion(defaultClasses.value(it.key()).currentConversion.name);
    }
    return true;
}

bool loadUnitsClasses(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Cleared only once the file is open, so a failed open keeps the present classes. No defaults
    // are added afterwards: the classes are then just those read from the file.
    classes().clear();
    QXmlStreamReader reader(&file);
    bool rootSeen = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            break;
        if (!reader.isStartElement())
            continue;
        if (!rootSeen) {
            rootSeen = true;
            continue;
        }
        unitsClass loaded;
        // With a repeated name the last element wins.
        if (loaded.readXml(reader, QStringLiteral("unitsClass")))
            classes().insert(loaded.name, loaded);
    }
    return true;
}

namespace
{
void startDocument(QXmlStreamWriter &writer, const QString &root)
{
    writer.setAutoFormatting(true);
    // A negative indent makes Qt use tabs, here one for each level.
    writer.setAutoFormattingIndent(-1);
    writer.writeStartDocument();
    writer.writeStartElement(root);
}

// The file is replaced whole or not at all (a full disk leaves the old one).
bool finishDocument(QXmlStreamWriter &writer, const QByteArray &bytes, const QString &path)
{
    writer.writeEndElement();
    writer.writeEndDocument();
    // The bytes are complete only after the document is ended, so this step comes last. A writer
    // error stops before the file at the path is touched.
    return !writer.hasError() && StagedFile::writeAll(path, bytes);
}
} // namespace

bool saveUnitsConversions(const QString &path)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    startDocument(writer, QStringLiteral("unitsConversionList"));
    for (const unitsConversion &conversion : conversions())
        conversion.writeXml(writer, QStringLiteral("unitsConversion"));
    return finishDocument(writer, bytes, path);
}

bool saveUnitsClasses(const QString &path)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    startDocument(writer, QStringLiteral("unitsClassList"));
    for (const unitsClass &entry : classes())
        if (!entry.name.isEmpty())
            entry.writeXml(writer, QStringLiteral("unitsClass"));
    return finishDocument(writer, bytes, path);
}
