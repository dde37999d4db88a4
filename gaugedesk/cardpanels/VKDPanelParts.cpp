// Shared pieces of the VKD settings tabs.
#include "VKDPanelParts.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

namespace VKDPanelParts
{
// Builds the centred labels of the VKD tabs and rewrites their number fields. liveValue is a
// caption at 16 points with a minimum size and colours added.
QLabel *caption(QWidget *parent, const char *name, const QString &text, int pointSize)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setFont(font);
    return label;
}

QLabel *liveValue(QWidget *parent, const char *name, const QString &text, const char *colours)
{
    QLabel *label = caption(parent, name, text, 16);
    label->setMinimumSize(125, 40);
    label->setStyleSheet(QLatin1String(colours));
    return label;
}

void rewrite(QLineEdit *field, const QString &text)
{
    // A field that already matches is left alone, because setText moves the cursor and clears the
    // undo history.
    if (field->text().trimmed() != text)
        field->setText(text);
}
} // namespace VKDPanelParts
