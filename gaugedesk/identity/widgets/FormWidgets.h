// Small builders the identity forms share: named labels and buttons that a Return in a line
// edit does not press. Labels show plain text: what they show comes from identities made by
// others, whose markup must never render.
#pragma once

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace FormWidgets
{
inline QLabel *label(QWidget *parent, const char *name, const QString &text,
                     Qt::TextFormat format = Qt::PlainText)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(format);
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
