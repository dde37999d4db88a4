// Pieces the VKD settings tabs share: their live-value labels and the rewriting of a
// confirmed number field.
#pragma once

#include <QtCore/QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;
class unitsConversion;

namespace VKDPanelParts
{
// A label of the given point size; "live" ones are the large coloured value boxes.
QLabel *caption(QWidget *parent, const char *name, const QString &text, int pointSize);
QLabel *liveValue(QWidget *parent, const char *name, const QString &text, const char *colours);
// Writes the text into the field when its trimmed text differs.
void rewrite(QLineEdit *field, const QString &text);
// The conversion of a source type's units class: "Temperature" for 2, "Pressure" otherwise.
const unitsConversion &sourceConversion(int sourceType);
// A list's choice kept within lo..hi while the panel is not filling its own controls: out of
// range it becomes `fallback` (or the nearest bound when fallback is -1), set on the list with
// the count raised.
int keepInRange(QComboBox *box, int index, int lo, int hi, int fallback, int *updateCounter);
// A confirmed threshold or range field read in the source's shown unit (0 when no number) and
// written back as the stored value shows; returns the stored (raw) value.
float confirmRawField(QLineEdit *field, int sourceType, int *updateCounter);
constexpr const char *LightGreenOnBlack = "color: rgb(128, 255, 128); background-color: black;";
} // namespace VKDPanelParts
