/*
 * Shows the block chain of one identity, chosen by its MD5, as a table with one row per block. All
 * the work happens in the constructor: it builds the widgets, looks up the identity for the
 * caption, loads the chain from the key storage into m_chain and derives each row from its block.
 * If loading fails, it reports this and emits closed() once the event loop runs again.
 */
#include "wgtTLBlockChainEditor.h"

#include "FormWidgets.h"
#include "TLKeyStorage.h"
#include "UserPrompt.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Searches the stored identities for the one with this public key. An identity that fails verify()
// cannot lend its name to a signer; without a match the first 16 hex digits of the key, that is
// its first 8 bytes, stand in for the name.
QString signerName(const QByteArray &key)
{
    for (const TLIdentity &identity : TLKeyStorage::keyStorage().identities())
        if (identity.publicKey() == key && identity.verify())
            return identity.name();
    return QString::fromLatin1(key.toHex().left(16));
}

// Only grants have a name here; another type is shown by its number, so an unfamiliar block still
// gets a readable row.
QString typeName(int type)
{
    return type == TLBlock::Grant ? QStringLiteral("Grant") : QStringLiteral("Type %1").arg(type);
}
} // namespace

// Takes the MD5 rather than an identity, so a chain can be shown even when its identity is no
// longer in the storage.
wgtTLBlockChainEditor::wgtTLBlockChainEditor(const QString &md5, QWidget *parent)
    : QWidget(parent), m_md5(md5), m_chain(md5)
{
    setObjectName(QStringLiteral("wgtTLBlockChainEditor"));
    auto *load = new QPushButton(QStringLiteral("Retrieve from cloud"), this);
    load->setObjectName(QStringLiteral("btnLoadFromCloud"));
    auto *save = new QPushButton(QStringLiteral("Save to cloud"), this);
    save->setObjectName(QStringLiteral("btnSaveToCloud"));
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->hide();
    m_identity =
        FormWidgets::valueLabel(this, "lblIdentity", QStringLiteral("Blockchain for identity: <identity>"));
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("treeWidget"));
    m_tree->setRootIsDecorated(false);
    m_tree->setAlternatingRowColors(true);
    m_tree->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("Timestamp"), QStringLiteral("Type"),
                             QStringLiteral("Contents"), QStringLiteral("Hash"), QStringLiteral("Signer")});
    auto *remove = new QPushButton(QStringLiteral("Delete"), this);
    remove->setObjectName(QStringLiteral("btnDelete"));
    auto *rebuild = new QPushButton(QStringLiteral("Rebuild from identity"), this);
    rebuild->setObjectName(QStringLiteral("btnRebuild"));
    // No cloud synchroniser exists, and rebuilding has no action.
    for (QPushButton *idle : {load, save, rebuild})
        idle->setEnabled(false);
    // Inside a dialog, push buttons are auto-default and Enter could press one of them; switching
    // this off prevents an accidental click.
    for (QPushButton *button : {load, save, close, remove, rebuild})
        button->setAutoDefault(false);

    auto *cloud = new QHBoxLayout;
    cloud->addWidget(load);
    cloud->addWidget(save);
    cloud->addStretch(1);
    cloud->addWidget(close);
    auto *edit = new QHBoxLayout;
    edit->addWidget(remove);
    edit->addWidget(rebuild);
    edit->addStretch(1);
    auto *layout = new QVBoxLayout(FormWidgets::scrolledContent(this));
    layout->addLayout(cloud);
    layout->addWidget(m_identity);
    layout->addWidget(m_tree, 1);
    layout->addLayout(edit);
    setMinimumWidth(640);
    // Each call places its second widget after the first, so the calls must follow one another in
    // this order to form the chain load, save, close, tree.
    setTabOrder(load, save);
    setTabOrder(save, close);
    setTabOrder(close, m_tree);
    QMetaObject::connectSlotsByName(this);

    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    const TLIdentity identity = storage.findIdentityByMD5(md5);
    // An unknown identity is not an error: the caption falls back to the MD5 and the chain is
    // still loaded.
    m_identity->setText(identity.isNull()
                            ? QStringLiteral("Blockchain for identity MD5 %1").arg(md5)
                            : QStringLiteral("Blockchain for identity: %1/%2/%3")
                                  .arg(identity.organisation(), identity.group(), identity.name()));
    if (!storage.retrieveBlockChain(md5, m_chain)) {
        UserPrompt::critical(this, QStringLiteral("Failed"), QStringLiteral("Failed to load blockchain!"));
        // After the hosting dialog has started, so that it closes.
        QTimer::singleShot(0, this, &wgtTLBlockChainEditor::closed);
        return;
    }
    int index = 0;
    for (const TLBlock &block : m_chain.blocks()) {
        // The hash is computed here from the serialized block, not read from a stored field. The
        // row shows the first 16 of its 64 hex digits, enough to tell blocks apart by eye.
        const QByteArray hash = QCryptographicHash::hash(block.serialize(false), QCryptographicHash::Sha256);
        new QTreeWidgetItem(m_tree,
                            {QString::number(index++),
                             QDateTime::fromSecsSinceEpoch(block.time(), Qt::UTC)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")),
                             typeName(block.type()),
                             block.elements().size() == 1
                                 ? QStringLiteral("1 element")
                                 : QStringLiteral("%1 elements").arg(block.elements().size()),
                             QString::fromLatin1(hash.toHex().left(16)), signerName(block.signerKey())});
    }
    // Done after the rows are in, because the widths are measured from the contents.
    for (int column = 0; column < m_tree->columnCount(); ++column)
        m_tree->resizeColumnToContents(column);
}

void wgtTLBlockChainEditor::on_btnClose_clicked()
{
    emit closed();
}

void wgtTLBlockChainEditor::on_btnDelete_clicked()
{
    m_tree->clear();
}
