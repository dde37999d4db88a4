// The units catalogue: how raw values are scaled and written per quantity, and which unit
// is current for each quantity. Process-wide; GUI thread only.
#pragma once

#include <QtCore/QChar>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QXmlStreamReader;
class QXmlStreamWriter;

class unitsConversion
{
public:
    unitsConversion(const QString &name = QString(), const QString &unitsClassName = QString(),
                    const QString &unitsText = QString(), const QString &unitsLongText = QString(),
                    int linear = 0, double rawOffset = 0, double factor = 1, double scaledOffset = 0,
                    bool applyRangeCheck = false, double minValid = 0, double maxValid = 0,
                    double unitEpsilon = 0, int displayMethod = 0, int width = 0, int base = 10,
                    char formatType = 'g', int precision = -1, QChar fillChar = QLatin1Char(' '),
                    const QString &format = QStringLiteral("%1"));

    QString name;
    QString unitsClassName;
    QString unitsText;
    QString unitsLongText;
    int linear;
    double rawOffset;
    double factor;
    double scaledOffset;
    bool m_applyRangeCheck;
    double m_minValid;
    double m_maxValid;
    double m_unitEpsilon;
    int displayMethod;
    int width;
    int base;
    char formatType;
    int m_precision;
    QChar fillChar;
    QString format;

    bool applyRangeCheck() const { return m_applyRangeCheck; }
    double minValid() const { return m_minValid; }
    double maxValid() const { return m_maxValid; }
    double unitEpsilon() const { return m_unitEpsilon; }
    int precision() const { return m_precision; }

    // -999 passes unchanged, as does every value of a conversion that is not linear.
    double toScaled(double raw) const
    {
        if (raw == -999.0 || linear == 0)
            return raw;
        return (raw + rawOffset) * factor + scaledOffset;
    }
    double fromScaled(double scaled) const;
    // suffixMode: 0 none, 1 short units text, 2 long units text.
    QString formatValue(double raw, int suffixMode) const;

    bool writeXml(QXmlStreamWriter &writer, const QString &elementName) const;
    bool readXml(QXmlStreamReader &reader, const QString &elementName);
};

class unitsClass
{
public:
    unitsClass(const QString &name = QString(), const QString &currentConversionName = QString());

    QString name;
    unitsConversion currentConversion;

    bool setCurrentConversion(const QString &conversionName);
    bool writeXml(QXmlStreamWriter &writer, const QString &elementName) const;
    bool readXml(QXmlStreamReader &reader, const QString &elementName);
    void reset();
};

unitsConversion &findUnitsConversion(const QString &name);
unitsClass &findUnitsClass(const QString &name);
void ensureUnitsClass(const QString &name);
QStringList unitsClassNames();
// Names of every conversion of the catalogue, in ascending order.
QStringList unitsConversionNames();
void createDefaultUnitsConversions();
bool loadUnitsConversions(const QString &path);
bool loadUnitsClasses(const QString &path);
bool saveUnitsConversions(const QString &path);
bool saveUnitsClasses(const QString &path);
// A number in the C library's general format with the given significant digits, C locale.
QString generalNumber(double value, int precision = 6);
// Empties both tables (for tests and a fresh start).
void clearUnitsCatalogue();
