// The rights of an identity already authorized: a signing authority to choose, rights to add
// and remove. Applying asks the cloud for the identity's chain; no cloud answers here.
#pragma once

#include "TLIdentity.h"

#include <QtWidgets/QWidget>

class QComboBox;
class QLabel;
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
    void handleError(int code, const QString &text);
    void handleBlockChain(const QString &) {}

private:
    TLIdentity m_identity;
    TLCloudSync *m_sync;
    QComboBox *m_authority;
    QTreeWidget *m_permissions;
};
