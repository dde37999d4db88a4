// Asks for a text to look for in the device list; closed() ends the hosting dialog.
#pragma once

#include <QtWidgets/QWidget>

class QLineEdit;
class QPushButton;

class wgtFindDevice : public QWidget
{
    Q_OBJECT
public:
    explicit wgtFindDevice(QWidget *parent = nullptr);
    // The trimmed text when Find was pressed; empty otherwise.
    QString searchText;

signals:
    void closed();

private slots:
    void on_btnSearch_clicked();

private:
    QLineEdit *m_text;
};
