// The form in which the user picks the identity to work under, from the user identities
// whose private key this computer holds, creates a new one, or shows an identity's request
// picture for the organisation's contact.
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

public slots:
    void on_btnSelect_clicked();
    void on_btnCreate_clicked();
    void on_treeWidget_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void on_btnTestImage_clicked();

private:
    // The identity in use is shown bold and made the current entry.
    void markIdentityInUse();

    QLabel *m_instructions;
    QTreeWidget *m_list;
    QPushButton *m_select;
    QPushButton *m_testImage;
    QPushButton *m_create;
    QPushButton *m_import;
    bool m_stayOpen = false;
};
