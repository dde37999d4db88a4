/*
 * Takes a search text and leaves it in searchText for whoever hosts the widget. The Find button
 * and the Enter key lead to the same slot, so both end the hosting dialog through closed().
 */
#include "wgtFindDevice.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

wgtFindDevice::wgtFindDevice(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtFindDevice"));
    resize(400, 42);
    auto *layout = new QHBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Text to search for:"), this);
    label->setObjectName(QStringLiteral("label"));
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("txtSearchText"));
    auto *find = new QPushButton(QStringLiteral("Find"), this);
    find->setObjectName(QStringLiteral("btnSearch"));
    find->setDefault(true);
    layout->addWidget(label);
    layout->addWidget(m_text, 1);
    layout->addWidget(find);
    connect(find, &QPushButton::clicked, this, &wgtFindDevice::on_btnSearch_clicked);
    connect(m_text, &QLineEdit::returnPressed, this, &wgtFindDevice::on_btnSearch_clicked);
}

void wgtFindDevice::on_btnSearch_clicked()
{
    // Stored before closed() is emitted, because a listener may read searchText at once. Blank
    // input becomes an empty string.
    searchText = m_text->text().trimmed();
    emit closed();
}
