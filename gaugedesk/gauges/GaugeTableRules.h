// Rules of the gauge configuration tables that need no widgets: the simulated gauge's
// description, the order a reported move gives, the texts that name selected rows and the
// coefficient text of a new HXR gauge.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

// What a simulated gauge keeps in its description: "type:pressure:temperature".
struct SimGaugeSettings {
    QString type = QStringLiteral("tolvar43");
    double pressure = 14.0;
    double temperature = 25.0;

    // Fewer than three ":"-parts give the defaults; a part that is no number reads as 0.
    static SimGaugeSettings decode(const QString &description);
    // Pressure and temperature with three decimals; the type without its ":"s.
    QString encode() const;
    // A type as the description can carry it: the unit and the table read pressure and
    // temperature as the second and third ":"-parts, so the type holds no ":".
    static QString typeText(const QString &type);
};

namespace GaugeTableRules
{
// Base-10 integer of a cell's text, 0 when it is not one.
int cellInteger(const QString &text);
// Floating-point number of a cell's text (blanks removed), 0 when it is not one.
double cellNumber(const QString &text);

// The indices after the unit moved the gauge at list position `moved` to `newIndex`, given
// every copy's index before the move. *selectRow: the new index of the copy whose index was
// `currentRow` (0 when none was).
QList<int> reorderedIndices(const QList<int> &indices, int moved, int newIndex, int currentRow,
                            int *selectRow);

// "0, 2" and "Gauge 1, Gauge 3": the selected rows (zero-based) and their names.
QString joinedRows(const QList<int> &rows);
QString joinedNames(const QStringList &names);

// The four-line coefficient file of an HXR gauge of this model at this address.
QString hxrCoefficientText(int address, const QString &model);
} // namespace GaugeTableRules
