/*
 * Lays out a picture on the left and, on the right, a topic tree above two buttons. The tree comes
 * from a flat table whose rows carry their depth; the constructor turns it into nesting in one
 * pass by remembering the latest item at each depth.
 */
#include "wgtOverview.h"

#include "ButtonStyles.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
struct Topic {
    const char *text;
    int depth;
};
// Row order matters: a row hangs under the nearest earlier row one level up. The first row must
// have depth 0, and a row may go at most one level deeper than the one before it, down to 2.
const Topic Topics[] = {
    {"Top level", 0},     {"LEDs", 0},           {"MMC socket", 0},
    {"Serial ports", 0},  {"Serial port 1", 1},  {"Serial port 2", 1},
    {"Serial port 3", 1}, {"Serial port 4", 1},  {"Serial port 5", 1},
    {"USB", 0},           {"MicroUSB OTG", 0},   {"Troubleshooting", 0},
    {"Clock battery", 1}, {"Battery jumper", 2}, {"Power switch", 1},
    {"Fuse", 1},          {"Boot selector", 1},  {"Reset switch", 1},
};
} // namespace

wgtOverview::wgtOverview(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtOverview"));
    resize(796, 366);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *image = new QWidget(this);
    image->setObjectName(QStringLiteral("image"));
    image->setMaximumSize(400, 400);
    image->setAttribute(Qt::WA_StyledBackground, true);
    image->setStyleSheet(
        QStringLiteral("background-image: url(:/images/HelpImages/SN_3xx_AccessBracket.jpg);\n"
                       "background-repeat: none;\n\nbackground-color: white;"));
    // The stretches ask for two thirds of the width, but the maximum wins: at 796 wide the picture
    // stops at 400 and the column takes the rest.
    layout->addWidget(image, 100);

    auto *column = new QVBoxLayout;
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("treeWidget"));
    m_tree->setHeaderLabels({QStringLiteral("Page")});
    QTreeWidgetItem *parents[3] = {};
    for (const Topic &topic : Topics) {
        const QStringList text{QString::fromLatin1(topic.text)};
        auto *item = topic.depth == 0 ? new QTreeWidgetItem(m_tree, text)
                                      : new QTreeWidgetItem(parents[topic.depth - 1], text);
        // Clock battery (1) goes under Troubleshooting and takes slot 1, Battery jumper (2) goes
        // under it, then Power switch (1) reads slot 0 and so returns to Troubleshooting.
        parents[topic.depth] = item;
    }
    m_tree->expandAll();
    column->addWidget(m_tree);
    auto *row = new QHBoxLayout;
    m_previous = new QPushButton(QStringLiteral("Previous"), this);
    m_previous->setObjectName(QStringLiteral("btnPrevPage"));
    m_next = new QPushButton(QStringLiteral("Next"), this);
    m_next->setObjectName(QStringLiteral("btnNextPage"));
    for (QPushButton *button : {m_previous, m_next}) {
        button->setStyleSheet(ButtonStyles::common());
        row->addWidget(button);
    }
    column->addLayout(row);
    layout->addLayout(column, 50);

    connect(m_previous, &QPushButton::clicked, this, &wgtOverview::on_btnPrevPage_clicked);
    connect(m_next, &QPushButton::clicked, this, &wgtOverview::on_btnNextPage_clicked);
}
