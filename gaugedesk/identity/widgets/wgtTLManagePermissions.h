// The rights of an identity already authorized: a signing authority to choose, rights to add
// and remove. Applying signs a grant of the edited rights that replaces the identity's chain:
// sent to the cloud server first when one is set (stored here once it confirms), else stored
// here at once.
#pragma once

#include "IdentityAuthorization.h"
#include "TLIdentity.h"

#include <QtWidgets/QWidget>

class QComboBox;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QTreeWidget;
class TLCloudSync;

class wgtTLManagePermissions : public QWidget
{
    Q_OBJECT
public:
    wgtTLManagePermissions(const QString &md5, QWidget *parent = nullptr);

    const TLIdentity &identity() const { return m_identity; }

signals:
    void closed();

public slots:
    void on_btnAddPermission_clicked();
    void on_btnRemovePermission_clicked();
    void on_btnApply_clicked();
    void on_btnCancel_clicked();
    void handleReply(QNetworkReply *reply);
    void handleError(int code, const QString &text);
    void handleBlockChain(const QString &) {}

private:
    // Stores the confirmed change and says how it went.
    void finish();

    TLIdentity m_identity;
    QString m_md5;
    IdentityAuthorization::Result m_change; // signed, waiting for the cloud's answer
    QNetworkAccessManager *m_network;
    QPushButton *m_apply;
    QLabel *m_waiting; // shown while a request to the cloud server runs
    TLCloudSync *m_sync;
    QComboBox *m_authority;
    QTreeWidget *m_permissions;
};
