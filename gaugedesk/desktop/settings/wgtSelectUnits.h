// The units selection: per units class with selectable units, a combo box of its conversions.
// A choice takes effect at once: the catalogue changes, the class file is saved and the main
// window announces the change.
#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

class wgtSelectUnits : public QWidget
{
    Q_OBJECT
public:
    explicit wgtSelectUnits(QWidget *parent = nullptr);

    // Hides the Done button (the settings window embeds this form and stays open).
    void hideDoneButton();
    QTableWidget *table() const { return m_table; }

signals:
    void closed();

public slots:
    void handleCurrentIndexChanged(int index);
    void on_btnDone_clicked();

private:
    void fillTable();

    QLabel *m_label;
    QTableWidget *m_table;
    QPushButton *m_done;
    // Non-zero while the table is filled: combo box changes then are not choices.
    int m_filling = 0;
};
