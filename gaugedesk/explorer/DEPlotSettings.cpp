// Display sets in memory and their XML files.
#include "DEPlotSettings.h"

#include "DEPlotSettingsXml.h"
#include "StagedFile.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

#include <algorithm>

using namespace DEPlotSettingsXml;

namespace
{
// toXml writes this name and load refuses a file with any other root, so changing it would shut
// out saved files.
const QString RootElement = QStringLiteral("plotSettings");
// A file holds the alphas only when one differs from these defaults, so changing a value here also
// changes how files without them are read.
constexpr int DefaultLinesAlpha = 51;
constexpr int DefaultColorSquaresAlpha = 150;

struct RoleRow {
    const char *name;
    QRgb color;
};

// A row's position is its role number and also the id written to files. Moving a row would give
// saved colours to other roles; a new one belongs at the end, along with DEColorRole::Count. The
// names are only marked for translation here and translated in colorRoleName.
const RoleRow roleRows[DEColorRole::Count] = {
    {QT_TRANSLATE_NOOP("DEPlotSettings", "Background"), qRgb(0, 0, 0)},
    {QT_TRANSLATE_NOOP("DEPlotSettings", "Scale group background"), qRgb(25, 25, 25)},
    {QT_TRANSLATE_NOOP("DEPlotSettings", "Scale group background (selected)"), qRgb(50, 50, 50)},
    {QT_TRANSLATE_NOOP("DEPlotSettings", "Timeline background"), qRgb(25, 25, 25)},
    {QT_TRANSLATE_NOOP("DEPlotSettings", "Timeline lines and text"), qRgb(120, 120, 120)},
    {QT_TRANSLATE_NOOP("DEPlotSettings", "Grid lines"), qRgb(120, 120, 120)},
    {QT_TRANSLATE_NOOP("DEPlotSettings", "Grid line text background"), qRgba(0, 0, 0, 200)},
    {QT_TRANSLATE_NOOP("DEPlotSettings", "Mouse text and lines"), qRgb(255, 255, 0)},
    {QT_TRANSLATE_NOOP("DEPlotSettings", "Mouse text (dark)"), qRgb(128, 128, 0)},
    {QT_TRANSLATE_NOOP("DEPlotSettings", "Mouse text background"), qRgba(0, 0, 0, 200)},
    {QT_TRANSLATE_NOOP("DEPlotSettings", "Thumbnail view current range"), qRgb(50, 50, 50)},
    {QT_TRANSLATE_NOOP("DEPlotSettings", "Selected mnemonic"), qRgb(255, 255, 255)},
};

// Role numbers also come from files, so they are checked before they index an array.
bool validRole(int role)
{
    return role >= 0 && role < DEColorRole::Count;
}
} // namespace

// --- DEMnemonicPlotSettings ---------------------------------------------------------------

DEMnemonicPlotSettings::DEMnemonicPlotSettings(const QString &mnemonic, const QColor &color, double width,
                                               int penStyle)
    : m_mnemonic(mnemonic), m_color(color), m_width(width), m_penStyle(penStyle)
{
}

bool DEMnemonicPlotSettings::operator==(const DEMnemonicPlotSettings &other) const
{
    return m_mnemonic == other.m_mnemonic && m_color == other.m_color && m_width == other.m_width &&
           m_penStyle == other.m_penStyle;
}

// An attribute is written only when it differs from its default. readXml fills in the same
// defaults, white, 1.0 and 1, so both methods have to change together. The result does not report
// write errors; those stay with the writer.
bool DEMnemonicPlotSettings::writeXml(QXmlStreamWriter &writer, const QString &elementName) const
{
    writer.writeStartElement(elementName);
    if (!m_mnemonic.isEmpty())
        writer.writeAttribute(QStringLiteral("mnemonic"), m_mnemonic);
    // The comparison includes alpha, so a translucent white is not taken for the default and is
    // written.
    if (m_color.rgba() != qRgb(255, 255, 255))
        writer.writeAttribute(QStringLiteral("color"), colorText(m_color));
    if (m_width != 1.0)
        writer.writeAttribute(QStringLiteral("width"), numberText(m_width));
    if (m_penStyle != 1)
        writer.writeAttribute(QStringLiteral("penStyle"), QString::number(m_penStyle));
    writer.writeEndElement();
    return true;
}

// Reads the attributes only and leaves the reader on the start element, so the caller has to skip
// to the end tag. A missing attribute sets its default and does not keep the old value.
bool DEMnemonicPlotSettings::readXml(QXmlStreamReader &reader, const QString &elementName)
{
    if (!reader.isStartElement() || reader.name() != elementName)
        return false;
    const QXmlStreamAttributes attributes = reader.attributes();
    m_mnemonic = attributes.value(QStringLiteral("mnemonic")).toString();
    m_color = readColor(attributes, QStringLiteral("color"), Qt::white);
    m_width = readNumber(attributes, QStringLiteral("width"), 1.0);
    m_penStyle = readInteger(attributes, QStringLiteral("penStyle"), 1);
    return true;
}

// --- DEPlotSettings -----------------------------------------------------------------------

DEPlotSettings::DEPlotSettings()
{
    resetColors();
}

QColor DEPlotSettings::color(int role) const
{
    // A role out of range gives the background colour, role 0, where defaultColor gives an invalid
    // one.
    return m_colors[validRole(role) ? role : 0];
}

void DEPlotSettings::setColor(int role, const QColor &color)
{
    if (validRole(role))
        m_colors[role] = color;
}

QString DEPlotSettings::colorRoleName(int role)
{
    return validRole(role) ? QCoreApplication::translate("DEPlotSettings", roleRows[role].name) : QString();
}

QColor DEPlotSettings::defaultColor(int role)
{
    return validRole(role) ? QColor::fromRgba(roleRows[role].color) : QColor();
}

void DEPlotSettings::resetColors()
{
    for (int role = 0; role < DEColorRole::Count; ++role)
        m_colors[role] = defaultColor(role);
}

void DEPlotSettings::setOtherAlphas(int linesAlpha, int colorSquaresAlpha)
{
    m_linesAlpha = linesAlpha;
    m_colorSquaresAlpha = colorSquaresAlpha;
}

// Adds a default entry when the mnemonic has none, so a mere look can lengthen the list. The
// reference points into that list and should not be kept past the next addition, which may move
// the entries.
DEMnemonicPlotSettings &DEPlotSettings::mnemonicPlotSettingsFor(const QString &mnemonic)
{
    for (DEMnemonicPlotSettings &settings : m_mnemonicPlotSettings)
        if (settings.mnemonic() == mnemonic)
            return settings;
    m_mnemonicPlotSettings.append(DEMnemonicPlotSettings(mnemonic, Qt::white, 1.0, 1));
    return m_mnemonicPlotSettings.last();
}

// Replaces an entry but never adds one; false tells the caller that the mnemonic has none yet.
bool DEPlotSettings::updateMnemonicPlotSettings(const DEMnemonicPlotSettings &settings)
{
    for (DEMnemonicPlotSettings &entry : m_mnemonicPlotSettings) {
        if (entry.mnemonic() == settings.mnemonic()) {
            entry = settings;
            return true;
        }
    }
    return false;
}

// Searches by membership, not by group name. A mnemonic in no group gets one of its own, named
// after it. As above, the reference holds only until the list next grows.
DEScaleGroup &DEPlotSettings::scaleGroupForMnemonic(const QString &mnemonic)
{
    for (DEScaleGroup &group : m_scaleGroups)
        if (group.mnemonics().contains(mnemonic))
            return group;
    DEScaleGroup group(mnemonic, QString(), 0);
    // The member goes in before the append, because the list stores a copy of the group.
    group.addMnemonic(mnemonic);
    m_scaleGroups.append(group);
    return m_scaleGroups.last();
}

// Unlike scaleGroupForMnemonic, a group made here starts without members.
DEScaleGroup &DEPlotSettings::scaleGroupNamed(const QString &name)
{
    for (DEScaleGroup &group : m_scaleGroups)
        if (group.name() == name)
            return group;
    m_scaleGroups.append(DEScaleGroup(name, QString(), 0));
    return m_scaleGroups.last();
}

// The name is the key, so a group that was renamed in the caller's copy is not found and nothing
// changes.
bool DEPlotSettings::updateScaleGroup(const DEScaleGroup &group)
{
    for (DEScaleGroup &entry : m_scaleGroups) {
        if (entry.name() == group.name()) {
            entry = group;
            return true;
        }
    }
    return false;
}

void DEPlotSettings::resetScaleGroupRanges()
{
    for (DEScaleGroup &group : m_scaleGroups)
        group.resetRange();
}

// With colorsOnly the mnemonics and scale groups are left out; antialiasing, role colours and
// alphas are written either way.
bool DEPlotSettings::writeXml(QXmlStreamWriter &writer, const QString &elementName, bool colorsOnly) const
{
    writer.writeStartElement(elementName);
    if (!colorsOnly) {
        for (const DEMnemonicPlotSettings &settings : m_mnemonicPlotSettings)
            settings.writeXml(writer, QStringLiteral("mnemonicPlotSettings"));
        for (const DEScaleGroup &group : m_scaleGroups)
            group.writeXml(writer, QStringLiteral("scaleGroup"));
    }
    // Written only when on. A file without the element means off, which works because load clears
    // the flag before reading.
    if (m_antialias) {
        writer.writeStartElement(QStringLiteral("antialias"));
        writer.writeAttribute(QStringLiteral("value"), QStringLiteral("true"));
        writer.writeEndElement();
    }
    // Colours are written even when they equal the defaults, so a saved set keeps its look if the
    // defaults change later.
    for (int role = 0; role < DEColorRole::Count; ++role) {
        writer.writeStartElement(QStringLiteral("color"));
        writer.writeAttribute(QStringLiteral("id"), QString::number(role));
        writer.writeAttribute(QStringLiteral("value"), colorText(m_colors[role]));
        // Alpha has its own attribute and is left out for opaque colours; the grid line text
        // background, at 200 by default, gets one.
        if (m_colors[role].alpha() < 255)
            writer.writeAttribute(QStringLiteral("alpha"), QString::number(m_colors[role].alpha()));
        writer.writeEndElement();
    }
    // If either value differs, both are written, because readXml takes a missing one as 0 and not
    // as its default.
    if (m_linesAlpha != DefaultLinesAlpha || m_colorSquaresAlpha != DefaultColorSquaresAlpha) {
        writer.writeStartElement(QStringLiteral("otherAlphas"));
        writer.writeAttribute(QStringLiteral("lines"), QString::number(m_linesAlpha));
        writer.writeAttribute(QStringLiteral("colorSquares"), QString::number(m_colorSquaresAlpha));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    return true;
}

// Expects the reader on the element's start tag and reads to its end tag. It changes the object as
// it goes, so a failure leaves it half read; load therefore calls it on a copy.
bool DEPlotSettings::readXml(QXmlStreamReader &reader, const QString &elementName, bool colorsOnly)
{
    if (!reader.isStartElement() || reader.name() != elementName)
        return false;
    if (!colorsOnly) {
        // In a colours-only read the lists stay, so a set can take new colours and keep its
        // mnemonics and groups.
        m_mnemonicPlotSettings.clear();
        m_scaleGroups.clear();
    }
    while (!reader.atEnd()) {
        reader.readNext();
        // The branches below must use up their child element with its end tag. Only then is an end
        // tag seen here the element's own; a child left open would stop the loop too early.
        if (reader.isEndElement())
            break;
        if (!reader.isStartElement())
            continue;
        const QStringView name = reader.name();
        const QXmlStreamAttributes attributes = reader.attributes();
        if (!colorsOnly && name == QLatin1String("mnemonicPlotSettings")) {
            DEMnemonicPlotSettings settings(QString(), Qt::white, 1.0, 1);
            settings.readXml(reader, QStringLiteral("mnemonicPlotSettings"));
            m_mnemonicPlotSettings.append(settings);
            // readXml has taken only the attributes, so the rest of the element is passed over
            // here.
            reader.skipCurrentElement();
        } else if (!colorsOnly && name == QLatin1String("scaleGroup")) {
            DEScaleGroup group(QString(), QString(), 0);
            // No skip follows, so the group's readXml has to read up to its own end tag.
            group.readXml(reader, QStringLiteral("scaleGroup"));
            m_scaleGroups.append(group);
        } else if (name == QLatin1String("antialias")) {
            // Only "true" has an effect; any other value leaves the flag as it was and does not
            // clear it.
            if (attributes.value(QStringLiteral("value"))
                    .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                m_antialias = true;
            reader.skipCurrentElement();
        } else if (name == QLatin1String("color")) {
            // A missing id counts as role 0. An id beyond the known roles is skipped, so a file
            // with more roles can still be read.
            const int role = readInteger(attributes, QStringLiteral("id"), 0);
            if (validRole(role)) {
                QColor color = readColor(attributes, QStringLiteral("value"), QColor());
                // The clamp keeps alpha in the range QColor takes: 300 becomes 255 and -5 becomes
                // 0.
                if (attributes.hasAttribute(QStringLiteral("alpha")) && color.isValid())
                    color.setAlpha(std::clamp(readInteger(attributes, QStringLiteral("alpha"), 255), 0, 255));
                m_colors[role] = color;
            }
            reader.skipCurrentElement();
        } else if (name == QLatin1String("otherAlphas")) {
            m_linesAlpha = std::clamp(readInteger(attributes, QStringLiteral("lines"), 0), 0, 255);
            m_colorSquaresAlpha =
                std::clamp(readInteger(attributes, QStringLiteral("colorSquares"), 0), 0, 255);
            reader.skipCurrentElement();
        } else {
            // Skipping the whole element keeps its children from being read as settings of this
            // level. In a colours-only read, mnemonics and scale groups end up here too.
            reader.skipCurrentElement();
        }
    }
    // The loop also ends when the reader meets an error, such as a file cut off halfway; this
    // check tells that from a proper end.
    return !reader.hasError();
}

QByteArray DEPlotSettings::toXml(bool colorsOnly) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    // A negative indent makes the writer use tabs, here one per level.
    writer.setAutoFormattingIndent(-1);
    writer.writeStartDocument();
    writeXml(writer, RootElement, colorsOnly);
    writer.writeEndDocument();
    return bytes;
}

// Colours, alphas and antialiasing go back to their defaults before the file is opened. A failed
// load therefore leaves defaults in those fields, while the mnemonics and scale groups stay as
// they were.
bool DEPlotSettings::load(const QString &path, bool colorsOnly)
{
    m_antialias = false;
    m_linesAlpha = DefaultLinesAlpha;
    m_colorSquaresAlpha = DefaultColorSquaresAlpha;
    resetColors();
    m_lastError.clear();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement()) {
        m_lastError = QStringLiteral("%1: no XML element (%2)").arg(path, reader.errorString());
        return false;
    }
    if (reader.name() != RootElement) {
        m_lastError = QStringLiteral("%1: the root element is not \"plotSettings\"").arg(path);
        return false;
    }
    // Read into a copy: a broken file changes none of the lists.
    DEPlotSettings read(*this);
    // The copy was taken after the reset above, so whatever the file leaves out has its default,
    // and a colours-only read carries the present lists over.
    if (!read.readXml(reader, RootElement, colorsOnly)) {
        m_lastError =
            QStringLiteral("%1 line %2: %3").arg(path).arg(reader.lineNumber()).arg(reader.errorString());
        return false;
    }
    read.m_lastError.clear();
    *this = read;
    return true;
}

bool DEPlotSettings::save(const QString &path, bool colorsOnly) const
{
    // The error text is set even though the method is const, so threads that save the same object
    // at once would clash on it.
    m_lastError.clear();
    QString error;
    // The XML is complete in memory before anything is passed on for writing.
    if (!StagedFile::writeAll(path, toXml(colorsOnly), &error)) {
        m_lastError = error;
        return false;
    }
    return true;
}

QString DEPlotSettings::defaultColorsPath(const QString &applicationDataLocation)
{
    return QStringLiteral("%1/DisplaySets/default.decolors").arg(applicationDataLocation);
}

bool DEPlotSettings::loadDefaultColors(const QString &applicationDataLocation)
{
    // Reads colours only, so the mnemonics and groups stay, but antialiasing and both alphas are
    // reset as in any load.
    return load(defaultColorsPath(applicationDataLocation), true);
}

bool DEPlotSettings::saveDefaultColors(const QString &applicationDataLocation) const
{
    const QString path = defaultColorsPath(applicationDataLocation);
    // mkpath also succeeds when the folder is already there, so this matters only for the first
    // save.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        m_lastError = QStringLiteral("%1: the folder cannot be made").arg(QFileInfo(path).absolutePath());
        return false;
    }
    return save(path, true);
}
