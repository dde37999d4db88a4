// The members of one group identity, for a holder of a signing authority: Remove takes rows
// out, Save walks the group and each changed member through the cloud server (their chains
// brought up to date, each change confirmed by an upload) with GroupMembershipWalk.
#pragma once

#include "GroupMembershipWalk.h"
#include "TLIdentity.h"

#include <QtWidgets/QWidget>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QTreeWidget;

class wgtTLManageGroupMembership : public QWidget
{
    Q_OBJECT
public:
    wgtTLManageGroupMembership(const QString &groupMD5, QWidget *parent = nullptr);

    const TLIdentity &group() const { return m_group; }
    const GroupMembershipWalk &walk() const { return m_walk; }

signals:
    void closed();

public slots:
    void handleReply(QNetworkReply *reply);
    void on_btnClose_clicked();
    void on_btnAdd_clicked() {}
    void on_btnRemove_clicked();
    void on_btnSaveSettings_clicked();

private:
    // Refuses to run: the box, then closed() once the event loop has control again.
    void refuse(const QString &title, const QString &text);
    void follow(const GroupMembershipWalk::Step &step);
    void requestChain(const QString &md5);

    TLIdentity m_group;
    GroupMembershipWalk m_walk;
    QNetworkAccessManager *m_network;
    QLabel *m_groupName;
    QLabel *m_companyName;
    QTreeWidget *m_tree;
};
