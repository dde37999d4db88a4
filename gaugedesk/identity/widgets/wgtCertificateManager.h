// "Manage Digital Identities": every identity of the key storage as a tree of Velmor paths,
// and the hub for importing requests, authorizing users and deleting identities.
#pragma once

#include <QtWidgets/QWidget>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class wgtCertificateManager : public QWidget
{
    Q_OBJECT
public:
    explicit wgtCertificateManager(QWidget *parent = nullptr);
    ~wgtCertificateManager() override;

    void fillTree();
    // Whether the identity in use holds "authorizeUsers"; when not, says so in a box. Every
    // action of the manager asks first: the identity may have changed since it opened.
    static bool mayManage(QWidget *parent);
    // Wide enough for the tree's paths and descriptions, within 1100 pixels.
    QSize sizeHint() const override;

signals:
    void closed();

public slots:
    void authorizeIdentity(const QByteArray &identity);
    void on_btnCreateGroup_clicked();
    void on_treeWidget_customContextMenuRequested(const QPoint &) {}
    void on_treeWidget_itemDoubleClicked(QTreeWidgetItem *, int) {}
    void on_btnCreateCA_clicked() {}
    void on_btnDeleteIdentity_clicked();
    void on_btnAuthUser_clicked();
    void on_btnImportQR_clicked();
    void on_btnCloudSync_clicked() {}
    void syncCompleted(int);
    void syncError(int, const QString &text);
    void on_btnChangePermissions_clicked();
    void on_btnManageGroup_clicked();
    void on_btnEditBlockchain_clicked();
    void on_btnClose_clicked();
    void on_txtFilter_textChanged(const QString &) { fillTree(); }
    void on_chkShowParentChild_toggled(bool) { fillTree(); }
    void on_chkShowSystemIdentities_toggled(bool) { fillTree(); }

private:
    QString selectedKey() const;
    // The action buttons are enabled while the identity in use may manage identities.
    void updateButtons();

    QTreeWidget *m_tree;
    QList<QPushButton *> m_actions;
    int m_identityListener = -1;
};
