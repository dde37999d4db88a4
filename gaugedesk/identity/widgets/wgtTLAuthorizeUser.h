// Confirms a requested identity: the authorizer picks a signing authority, corrects the
// fields, grants rights; the identity and a block of its rights are signed, stored, and the
// user is told by e-mail and text message.
#pragma once

#include "TLIdentity.h"

#include <QtWidgets/QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTreeWidget;

class wgtTLAuthorizeUser : public QWidget
{
    Q_OBJECT
public:
    wgtTLAuthorizeUser(const QByteArray &identity, QWidget *parent = nullptr);

    const TLIdentity &identity() const { return m_identity; }

signals:
    void closed();

public slots:
    void cloudConnected() {}
    void cloudDisconnected() {}
    void cloudError() {}
    void on_btnAuthorize_clicked();
    void on_btnReload_clicked();
    void on_btnCancel_clicked();
    void on_btnAddPermission_clicked();
    void on_btnRemovePermission_clicked();

private:
    // What the stored identity holds, with the choice to replace it when it holds anything.
    void showHeldPermissions();

    QByteArray m_serialized;
    TLIdentity m_identity;

    QLabel *m_authorityCaption;
    QComboBox *m_authority;
    QComboBox *m_type;
    QLineEdit *m_path, *m_name, *m_org, *m_group, *m_email, *m_phone;
    QLabel *m_computer, *m_login;
    QCheckBox *m_sms;
    QPlainTextEdit *m_notes;
    QTreeWidget *m_permissions;
    QLabel *m_held;
    QCheckBox *m_replace;
    QCheckBox *m_notify;
};
