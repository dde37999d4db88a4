// A new group identity: parent group, Velmor path, name, organisation, notes and the rights its
// members inherit. Create group signs it with its own new key pair by a signing authority held
// here, uploads its public key and then its grant block to the cloud server, and stores the
// group here once the server has both.
#pragma once

#include "IdentityAuthorization.h"
#include "TLIdentity.h"
#include "TLKey.h"

#include <QtWidgets/QWidget>

class QComboBox;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

class wgtCertificateCreateGroup : public QWidget
{
    Q_OBJECT
public:
    wgtCertificateCreateGroup(QWidget *parent, int identityType);

    // The group being prepared; its rights are the list the form edits.
    const TLIdentity &group() const { return m_group; }
    // The Base64 text of the signed grant block that the second request carries.
    QString blockText() const { return m_blockText; }

signals:
    void closed();

public slots:
    void handleReply(QNetworkReply *reply);
    void on_btnCreateGroup_clicked();
    void on_btnCancel_clicked();
    void on_btnAddPermission_clicked();
    void on_btnRemovePermission_clicked();

private:
    // Shows the failure and lets Create group start again.
    void failed(const QString &title, const QString &text);
    void finish();

    int m_type;
    TLIdentity m_group;
    QString m_blockText;
    // The signed group, its block and its own key: kept in memory until the server has them.
    IdentityAuthorization::Result m_prepared;
    TLKey_Private m_groupKey;
    QNetworkAccessManager *m_network;
    QComboBox *m_parentGroup;
    QLineEdit *m_path;
    QLineEdit *m_name;
    QLineEdit *m_organisation;
    QPlainTextEdit *m_notes;
    QTreeWidget *m_permissions;
    QPushButton *m_create;
};
