/*
 * Converts between the text of cells and descriptions and the values behind it, and works out list
 * positions after a move. Text that cannot be parsed becomes zero instead of an error, and
 * SimGaugeSettings::decode relies on that through cellNumber. Results depend on the arguments or
 * the object's own fields alone; nothing is kept between calls.
 */
#include "GaugeTableRules.h"

SimGaugeSettings SimGaugeSettings::decode(const QString &description)
{
    SimGaugeSettings settings;
    // Empty parts must stay: "a::25" then has three parts and reads as pressure 0, while dropping
    // them would leave two and give the defaults.
    const QStringList parts = description.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() < 3)
        return settings;
    settings.type = parts.at(0);
    settings.pressure = GaugeTableRules::cellNumber(parts.at(1));
    settings.temperature = GaugeTableRules::cellNumber(parts.at(2));
    return settings;
}

QString SimGaugeSettings::encode() const
{
    return QStringLiteral("%1:%2:%3")
        .arg(typeText(type))
        .arg(pressure, 0, 'f', 3)
        .arg(temperature, 0, 'f', 3);
}

QString SimGaugeSettings::typeText(const QString &type)
{
    return QString(type).remove(QLatin1Char(':'));
}

namespace GaugeTableRules
{
int cellInteger(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

double cellNumber(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

QList<int> reorderedIndices(const QList<int> &indices, int moved, int newIndex, int currentRow,
                            int *selectRow)
{
    QList<int> result = indices;
    int select = 0;
    // A position outside the list returns it unchanged and leaves *selectRow unwritten.
    if (moved < 0 || moved >= indices.size())
        return result;
    const int oldIndex = indices.at(moved);
    for (int k = 0; k < indices.size(); ++k) {
        const int i = indices.at(k);
        if (k == moved)
            result[k] = newIndex;
        else if (oldIndex < newIndex && i == newIndex)
            result[k] = newIndex - 1;
        else if (oldIndex < newIndex ? i > newIndex : i >= newIndex)
            result[k] = i + 1;
        // currentRow is compared with the index before the move, but the updated index is
        // reported.
        if (i == currentRow)
            select = result.at(k);
    }
    if (selectRow)
        *selectRow = select;
    return result;
}

QString joinedRows(const QList<int> &rows)
{
    QStringList texts;
    for (int row : rows)
        texts << QString::number(row);
    return texts.join(QStringLiteral(", "));
}

QString joinedNames(const QStringList &names)
{
    return names.join(QStringLiteral(", "));
}

QString hxrCoefficientText(int address, const QString &model)
{
    // The first arg fills both %1 places: address 34 gives the lines HXR, __HXR__34, 34 and the
    // model.
    return QStringLiteral("HXR\n__HXR__%1\n%1\n%2\n").arg(address).arg(model.trimmed());
}
} // namespace GaugeTableRules
