// Small builders the identity forms share: named labels and buttons that a Return in a line
// edit does not press, and forms bounded by the screen. Labels show plain text: what they show
// comes from identities made by others, whose markup must never render.
#pragma once

#include "IdentityValueLabel.h"

#include <QtWidgets/QComboBox>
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

// A label for a value of any length: one line, elided, the whole text as tool tip.
inline IdentityValueLabel *valueLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *l = new IdentityValueLabel(text, parent);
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

// A choice whose items may be long: it asks for the room of a few dozen characters and shows
// each item whole in its list.
inline void boundWidth(QComboBox *choice)
{
    choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    choice->setMinimumContentsLength(24);
}

// The room a window has on the screen of the widget (its available area, less the window's
// frame and title).
QSize screenRoom(const QWidget *widget);
// A widget inside a scroll area that fills the form: lay the form out on it. The form then asks
// for its content's size, at most the screen's room, and scrolls where the content needs more.
QWidget *scrolledContent(QWidget *form);
// Makes the window at most the screen's room and moves it back onto its screen.
void keepOnScreen(QWidget *window);
// Sizes the window to what its content asks for, within the screen's room (a window shown
// without a size gets at most two thirds of the screen).
void fitToContent(QWidget *window);
} // namespace FormWidgets
