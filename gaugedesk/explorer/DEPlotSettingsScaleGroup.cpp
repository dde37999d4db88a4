// One scale group of a display set: its stored fields, its XML element and the range that
// each paint folds into it.
#include "DEPlotSettings.h"

#include "DEDataSet.h"

#include "DEPlotSettingsXml.h"

#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

#include <algorithm>
#include <cmath>

using namespace DEPlotSettingsXml;

DEScaleGroup::DEScaleGroup(const QString &name, const QString &unitsClass, double minDelta)
    : m_name(name), m_minDelta(minDelta), m_unitsClass(unitsClass)
{
}

// A repeated mnemonic is dropped and the first position kept, so the list stays in order of
// arrival. readXml adds its members through here, which collapses duplicates found in a file.
void DEScaleGroup::addMnemonic(const QString &mnemonic)
{
    if (!m_mnemonics.contains(mnemonic))
        m_mnemonics.append(mnemonic);
}

// The percentages are stored as given, even out of range or crossed. Only drawnTopPercent and
// drawnBottomPercent correct them, so a save writes back what was set.
void DEScaleGroup::setGraphPosition(int column, int topPercent, int bottomPercent)
{
    m_graphColumn = column;
    m_graphTopPercent = topPercent;
    m_graphBottomPercent = bottomPercent;
}

void DEScaleGroup::setColor(bool autoColor, const QColor &color)
{
    m_autoColor = autoColor;
    m_color = color;
}

int DEScaleGroup::drawnTopPercent() const
{
    return std::clamp(m_graphTopPercent, 0, 100);
}

// The lower bound is the already clamped top, which keeps the bounds of std::clamp in order. A
// stored top of 120 with a bottom of 50 is drawn as 100 and 100.
int DEScaleGroup::drawnBottomPercent() const
{
    return std::clamp(m_graphBottomPercent, drawnTopPercent(), 100);
}

void DEScaleGroup::resetRange()
{
    m_active = false;
    // The range starts inverted so that the first reading replaces both ends. A fixed group keeps
    // its min and max, which are settings there and not results.
    if (m_autoScale) {
        m_min = 1e300;
        m_max = -1e300;
    }
    m_rect = QRect();
    // The conversion is copied before any folding because foldValue takes its validity limits from
    // it. A change of the current units reaches the group at the next reset.
    m_conversion =
        m_unitsClass.isEmpty() ? unitsConversion() : findUnitsClass(m_unitsClass).currentConversion;
    m_selected = false;
}

// Values that are no reading, or lie outside the conversion's valid limits when it checks them,
// leave the range alone. The result tells addRange whether the window held anything usable.
bool DEScaleGroup::foldValue(double value)
{
    if (!deIsReading(value))
        return false;
    if (m_conversion.applyRangeCheck() &&
        (value < m_conversion.minValid() || value > m_conversion.maxValid()))
        return false;
    // Two separate tests, not an else: the first reading after a reset has to set both ends.
    if (value < m_min)
        m_min = value;
    if (value > m_max)
        m_max = value;
    return true;
}

// Derives the drawn range from m_min and m_max without changing them, so it can run again at any
// time. With nothing folded, the inverted 1e300 and -1e300 meet at 0 here and the margin step
// draws -1 to 1.
void DEScaleGroup::finishRange()
{
    m_displayMin = m_min;
    m_displayMax = m_max;
    // The shortfall is split evenly: data from 10 to 12 with a minDelta of 10 gets 4 on either
    // side, 6 to 16. This applies to fixed groups too.
    if (m_max - m_min < m_minDelta) {
        const double half = (m_minDelta - (m_max - m_min)) / 2;
        m_displayMin = m_min - half;
        m_displayMax = m_max + half;
    }
    if (!m_autoScale || !(m_displayMax >= m_displayMin))
        return;
    // An axis that follows the data leaves room around it: a curve at the group's smallest or
    // largest value would otherwise lie on the band's edge, under the frame and the lines of
    // the groups beside it. A constant series gets a span of its own around its value.
    const double span = m_displayMax - m_displayMin;
    double margin = span * m_marginShare;
    // With no span to take a share of, the margin comes from the value's size: a constant 200 at a
    // share of 0.05 is drawn from 190 to 210, and a constant 0 from -1 to 1.
    if (!(margin > 0)) {
        const double level = std::max(std::fabs(m_displayMin), std::fabs(m_displayMax));
        margin = level > 0 ? level * m_marginShare : 1.0;
    }
    m_displayMin -= margin;
    m_displayMax += margin;
}

// Margins don't pile up over repeated calls, as each starts from m_min and m_max. For an inactive
// group the share just waits for the next addRange; resetRange does not put it back to the
// default.
void DEScaleGroup::setMarginShare(double share)
{
    m_marginShare = share;
    if (m_active)
        finishRange();
}

bool DEScaleGroup::storedEquals(const DEScaleGroup &other) const
{
    return m_name == other.m_name && m_autoScale == other.m_autoScale && m_min == other.m_min &&
           m_max == other.m_max && m_minDelta == other.m_minDelta && m_graphColumn == other.m_graphColumn &&
           m_graphTopPercent == other.m_graphTopPercent &&
           m_graphBottomPercent == other.m_graphBottomPercent && m_autoColor == other.m_autoColor &&
           m_color == other.m_color && m_unitsClass == other.m_unitsClass &&
           m_mnemonics == other.m_mnemonics && m_active == other.m_active;
}

// An attribute is left out when the field has its default. Those defaults must match the fallbacks
// in readXml, or an omitted attribute would read back as another value.
bool DEScaleGroup::writeXml(QXmlStreamWriter &writer, const QString &elementName) const
{
    writer.writeStartElement(elementName);
    if (!m_name.isEmpty())
        writer.writeAttribute(QStringLiteral("name"), m_name);
    if (!m_autoScale)
        writer.writeAttribute(QStringLiteral("autoScale"), QStringLiteral("false"));
    if (m_min != 0)
        writer.writeAttribute(QStringLiteral("min"), numberText(m_min));
    if (m_max != 1)
        writer.writeAttribute(QStringLiteral("max"), numberText(m_max));
    if (m_minDelta != 0)
        writer.writeAttribute(QStringLiteral("minDelta"), numberText(m_minDelta));
    if (m_graphColumn != 0)
        writer.writeAttribute(QStringLiteral("graphColumn"), QString::number(m_graphColumn));
    if (m_graphTopPercent != 0)
        writer.writeAttribute(QStringLiteral("graphTopPercent"), QString::number(m_graphTopPercent));
    if (m_graphBottomPercent != 100)
        writer.writeAttribute(QStringLiteral("graphBottomPercent"), QString::number(m_graphBottomPercent));
    if (!m_autoColor)
        writer.writeAttribute(QStringLiteral("autoColor"), QStringLiteral("false"));
    if (m_color.rgba() != qRgb(255, 255, 255))
        writer.writeAttribute(QStringLiteral("color"), colorText(m_color));
    if (!m_unitsClass.isEmpty())
        writer.writeAttribute(QStringLiteral("unitsClass"), m_unitsClass);
    if (m_active)
        writer.writeAttribute(QStringLiteral("active"), QStringLiteral("true"));
    for (const QString &mnemonic : m_mnemonics) {
        writer.writeStartElement(QStringLiteral("mnemonic"));
        writer.writeAttribute(QStringLiteral("id"), mnemonic);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    return true;
}

// A wrong element returns false with the group untouched. Later failures come after the fields
// have been overwritten, so a caller must discard the group on false.
bool DEScaleGroup::readXml(QXmlStreamReader &reader, const QString &elementName)
{
    if (!reader.isStartElement() || reader.name() != elementName)
        return false;
    // Taken before the loop, since readNext moves the reader off the start tag that holds them.
    const QXmlStreamAttributes attributes = reader.attributes();
    m_name = attributes.value(QStringLiteral("name")).toString();
    m_autoScale = readBool(attributes, QStringLiteral("autoScale"), true);
    m_min = readNumber(attributes, QStringLiteral("min"), 0);
    m_max = readNumber(attributes, QStringLiteral("max"), 1);
    m_minDelta = readNumber(attributes, QStringLiteral("minDelta"), 0);
    m_graphColumn = readInteger(attributes, QStringLiteral("graphColumn"), 0);
    m_graphTopPercent = readInteger(attributes, QStringLiteral("graphTopPercent"), 0);
    m_graphBottomPercent = readInteger(attributes, QStringLiteral("graphBottomPercent"), 100);
    m_autoColor = readBool(attributes, QStringLiteral("autoColor"), true);
    m_color = readColor(attributes, QStringLiteral("color"), Qt::white);
    m_unitsClass = attributes.value(QStringLiteral("unitsClass")).toString();
    m_active = readBool(attributes, QStringLiteral("active"), false);
    m_mnemonics.clear();
    while (!reader.atEnd()) {
        reader.readNext();
        // Child elements are consumed together with their end tags below, so an end tag seen here
        // is the group's own.
        if (reader.isEndElement())
            return true;
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("mnemonic"))
            addMnemonic(reader.attributes().value(QStringLiteral("id")).toString());
        // Members hold nothing; unknown elements are passed over whole.
        reader.skipCurrentElement();
    }
    // The document ended or failed to parse before the group was closed.
    return false;
}
