// The form in which the user picks the identity to work under, from the user identities
// whose private key this computer holds.
#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class wgtTLSelectIdentity : public QWidget
{
    Q_OBJECT
public:
    explicit wgtTLSelectIdentity(QWidget *parent = nullptr);

    // Keeps the form in place after a selection (no closed() then).
    void setStayOpen();
    // Fills the list again from the key storage.
    void fillList();

signals:
    void closed();

private slots:
    void on_btnSelect_clicked();
    void on_treeWidget_itemDoubleClicked(QTreeWidgetItem *item, int column);

private:
    QLabel *m_instructions;
    QTreeWidget *m_list;
    QPushButton *m_select;
    QPushButton *m_import;
    bool m_stayOpen = false;
};
