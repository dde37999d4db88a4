// The block chain of one identity as the key store holds it: one row per block (index, UTC
// time, type, elements, SHA-256 prefix, signer). The cloud buttons stay disabled: no cloud
// synchroniser exists in this program.
#pragma once

#include "TLBlock.h"

#include <QtWidgets/QWidget>

class IdentityValueLabel;
class QTreeWidget;

class wgtTLBlockChainEditor : public QWidget
{
    Q_OBJECT
public:
    wgtTLBlockChainEditor(const QString &md5, QWidget *parent = nullptr);

signals:
    void closed();

public slots:
    void on_btnClose_clicked();
    void on_btnLoadFromCloud_clicked() {}
    void on_btnSaveToCloud_clicked() {}
    void on_btnDelete_clicked();
    void on_btnRebuild_clicked() {}

private:
    QString m_md5;
    TLBlockChain m_chain;
    IdentityValueLabel *m_identity;
    QTreeWidget *m_tree;
};
