// Pieces the VKD settings tabs share: their live-value labels and the rewriting of a
// confirmed number field.
#pragma once

#include <QtCore/QString>

class QLabel;
class QLineEdit;
class QWidget;

namespace VKDPanelParts
{
// A label of the given point size; "live" ones are the large coloured value boxes.
QLabel *caption(QWidget *parent, const char *name, const QString &text, int pointSize);
QLabel *liveValue(QWidget *parent, const char *name, const QString &text, const char *colours);
// Writes the text into the field when its trimmed text differs.
void rewrite(QLineEdit *field, const QString &text);
constexpr const char *LightGreenOnBlack = "color: rgb(128, 255, 128); background-color: black;";
} // namespace VKDPanelParts
