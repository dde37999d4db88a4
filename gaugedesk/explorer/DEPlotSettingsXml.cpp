/*
 * Turns display-set values into attribute text and back. The readers use the caller's fallback
 * only for an absent attribute; text that is present but unusable gives 0, false or an invalid
 * colour instead.
 */
#include "DEPlotSettingsXml.h"

#include <QtCore/QLocale>

#include <cmath>

namespace DEPlotSettingsXml
{
QString colorText(const QColor &color)
{
    return color.name(QColor::HexRgb);
}

QString numberText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

double readNumber(const QXmlStreamAttributes &attributes, const QString &name, double fallback)
{
    if (!attributes.hasAttribute(name))
        return fallback;
    bool ok = false;
    const double value = attributes.value(name).toString().trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

int readInteger(const QXmlStreamAttributes &attributes, const QString &name, int fallback)
{
    if (!attributes.hasAttribute(name))
        return fallback;
    // toInt gives 0 on failure, so "12.5" reads as 0, not 12.
    return attributes.value(name).toString().trimmed().toInt();
}

bool readBool(const QXmlStreamAttributes &attributes, const QString &name, bool fallback)
{
    if (!attributes.hasAttribute(name))
        return fallback;
    // Any text other than "true" is false, including "1".
    return attributes.value(name).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QColor readColor(const QXmlStreamAttributes &attributes, const QString &name, const QColor &fallback)
{
    if (!attributes.hasAttribute(name))
        return fallback;
    return QColor(attributes.value(name).toString());
}
} // namespace DEPlotSettingsXml
