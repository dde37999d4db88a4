// Placeholder pages.
#include "PlaceholderPage.h"

#include "ButtonStyles.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

// Builds a vertical column with equal stretches above and below, so title and explanation stay
// centred at any height. The heading scales from the widget's own font: 10 points become 15.
PlaceholderPage::PlaceholderPage(const QString &objectName, const QString &title, const QString &explanation,
                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addStretch(1);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("lblPlaceholderTitle"));
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto *text = new QLabel(explanation, this);
    text->setObjectName(QStringLiteral("lblPlaceholderText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: #555555;"));
    layout->addWidget(text);
    layout->addStretch(1);
}

// Appends the button row after the lower stretch, so it sits at the bottom edge. The cast relies
// on the constructor having installed a QVBoxLayout. No click handler is connected here; the
// caller uses the returned pointer for that, while the page keeps ownership.
QPushButton *PlaceholderPage::addBackButton(const QString &text)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *button = new QPushButton(text, this);
    button->setObjectName(QStringLiteral("btnBack"));
    button->setStyleSheet(ButtonStyles::close());
    button->setMinimumSize(160, 40);
    row->addWidget(button);
    row->addStretch(1);
    static_cast<QVBoxLayout *>(layout())->addLayout(row);
    return button;
}
