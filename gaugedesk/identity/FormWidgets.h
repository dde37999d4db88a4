// Small builders the identity forms share: named labels and buttons that a Return in a line
// edit does not press.
#pragma once

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace FormWidgets
{
inline QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

inline QPushButton *button(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}
} // namespace FormWidgets
