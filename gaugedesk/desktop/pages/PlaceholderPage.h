// A page or tool window whose real form is not built yet: a title, a line saying what will
// stand here, and, where the page is a screen of its own, a back button.
#pragma once

#include <QtWidgets/QWidget>

class QPushButton;

class PlaceholderPage : public QWidget
{
    Q_OBJECT
public:
    PlaceholderPage(const QString &objectName, const QString &title, const QString &explanation,
                    QWidget *parent);

    // Adds the red back button (object name "btnBack") below the text.
    QPushButton *addBackButton(const QString &text);
};
