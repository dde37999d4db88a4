/*
 * Shows the members of one group and drives the saving of an edited list. The tree rows carry the
 * members' MD5s, which on_btnSaveSettings_clicked() hands to m_walk; from there
 * GroupMembershipWalk decides and follow() carries out the step it returns. A RequestChain step
 * posts through m_network, the answer comes back to handleReply(), and the outcome is reported to
 * the walk, whose next step goes to follow() again. The constructor loads the group only after it
 * has found a signing authority; if either is missing, m_group stays null and saving does nothing.
 */
#include "wgtTLManageGroupMembership.h"

#include "CloudRequests.h"
#include "FormWidgets.h"
#include "PermissionNames.h"
#include "TLKeyStorage.h"
#include "UserPrompt.h"

#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

using FormWidgets::button;

wgtTLManageGroupMembership::wgtTLManageGroupMembership(const QString &groupMD5, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtTLManageGroupMembership"));
    m_network = new QNetworkAccessManager(this);
    // One handler serves all requests of this manager; handleReply() tells them apart by the mode
    // in the answer.
    connect(m_network, &QNetworkAccessManager::finished, this, &wgtTLManageGroupMembership::handleReply);

    m_groupName = FormWidgets::label(this, "lblGroupName", QStringLiteral("Group name"));
    m_companyName = FormWidgets::label(this, "lblCompanyName", QStringLiteral("Company name"));
    // These labels show names taken from an identity. With the default text detection, a name such
    // as <b>X</b> would be rendered as markup instead of being shown as written.
    for (QLabel *label : {m_groupName, m_companyName})
        label->setTextFormat(Qt::PlainText);
    auto *members = FormWidgets::label(this, "label_2", QStringLiteral("Group members"));
    members->setAlignment(Qt::AlignCenter);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("treeWidget"));
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setRootIsDecorated(false);
    m_tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Company"), QStringLiteral("Group")});
    m_tree->setAlternatingRowColors(true);
    m_tree->header()->setSectionResizeMode(QHeaderView::Stretch);
    auto *save = button(this, "btnSaveSettings", QStringLiteral("SAVE SETTINGS"));
    auto *close = button(this, "btnClose", QStringLiteral("Close"));
    close->hide();
    auto *add = button(this, "btnAdd", QStringLiteral("Add"));
    // Choosing members to add has no action.
    add->setEnabled(false);
    auto *remove = button(this, "btnRemove", QStringLiteral("Remove"));

    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(add);
    listButtons->addWidget(remove);
    listButtons->addStretch(1);
    listButtons->addWidget(close);
    listButtons->addWidget(save);
    auto *layout = new QVBoxLayout(FormWidgets::scrolledContent(this));
    layout->addWidget(m_groupName);
    layout->addWidget(m_companyName);
    layout->addSpacing(6);
    layout->addWidget(members);
    layout->addWidget(m_tree, 1);
    layout->addLayout(listButtons);
    // Runs before the checks below, which can return early, so the buttons are connected even when
    // the form refuses to run.
    QMetaObject::connectSlotsByName(this);

    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    if (storage.findSigningAuthority(QString(), PermissionNames::authorizeUsers).isNull()) {
        refuse(QStringLiteral("No Signing Authority"),
               QStringLiteral("No identity with signing authority found!"));
        return;
    }
    TLIdentity group;
    // Loaded into a local first and copied to m_group only once its block chains have been
    // applied. A group that fails on the way leaves m_group null, which is what saving tests.
    if (!storage.retrieveIdentity(groupMD5, group) || !group.applyAllBlockChains()) {
        refuse(QStringLiteral("Failed"), QStringLiteral("Failed to load the group!"));
        return;
    }
    m_group = group;
    // The walk gets the members as they were loaded, before any editing; save() is later given the
    // rows that remain.
    m_walk = GroupMembershipWalk(m_group.md5(), m_group.members());
    m_groupName->setText(QStringLiteral("Group name: %1").arg(m_group.name()));
    m_companyName->setText(QStringLiteral("Company name: %1").arg(m_group.organisation()));
    for (const QString &md5 : m_group.members()) {
        TLIdentity member;
        if (!storage.retrieveIdentity(md5, member))
            continue;
        auto *row = new QTreeWidgetItem(m_tree, {member.name(), member.organisation(), member.group()});
        // Name, company and group need not be unique, so the row also carries the MD5, which is
        // what saving reads back.
        row->setData(0, Qt::UserRole, md5);
    }
}

// Called from the constructor, when the creator cannot yet have connected to closed(); an
// immediate signal would be lost. The zero timer delivers it from the event loop instead. It is
// started after the box returns, so it cannot fire while the box is open, and with this object as
// its context it does not fire once the form is destroyed.
void wgtTLManageGroupMembership::refuse(const QString &title, const QString &text)
{
    UserPrompt::critical(this, title, text);
    QTimer::singleShot(0, this, &wgtTLManageGroupMembership::closed);
}

void wgtTLManageGroupMembership::on_btnClose_clicked()
{
    emit closed();
}

// Deleting a tree item also takes it out of its tree. Only the display changes here: m_group keeps
// its members, and the removal counts once on_btnSaveSettings_clicked() collects the remaining
// rows.
void wgtTLManageGroupMembership::on_btnRemove_clicked()
{
    qDeleteAll(m_tree->selectedItems());
}

void wgtTLManageGroupMembership::on_btnSaveSettings_clicked()
{
    if (m_group.isNull())
        return;
    // Collects the MD5s in display order. Three rows with one removed give a list of two, and an
    // emptied tree gives an empty list, which is passed on as well.
    QStringList rows;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        rows.append(m_tree->topLevelItem(i)->data(0, Qt::UserRole).toString());
    follow(m_walk.save(rows));
}

// Carries out a single step and returns; the next one comes from a later reply or from another
// save. Completed reports success but leaves the form open, since only Close emits closed().
void wgtTLManageGroupMembership::follow(const GroupMembershipWalk::Step &step)
{
    switch (step.kind) {
    case GroupMembershipWalk::Step::Wait:
        break;
    case GroupMembershipWalk::Step::Close:
        emit closed();
        break;
    case GroupMembershipWalk::Step::RequestChain:
        requestChain(step.md5);
        break;
    case GroupMembershipWalk::Step::TooManyRequests:
        UserPrompt::critical(this, QStringLiteral("Failed"),
                             QStringLiteral("Failed to retrieve a required blockchain!"));
        break;
    case GroupMembershipWalk::Step::Completed:
        UserPrompt::information(this, QStringLiteral("SUCCESS"),
                                QStringLiteral("Completed group membership changes!"));
        break;
    }
}

// Returns without waiting for the chain; the answer arrives in handleReply().
void wgtTLManageGroupMembership::requestChain(const QString &md5)
{
    QString error;
    if (!CloudRequests::postReadBlocks(m_network, md5, &error))
        UserPrompt::critical(nullptr, QStringLiteral("Error"), error);
}

// Sorts a reply by kind and then by mode. Only an Answered reply gets as far as the walk: Failed
// ends in a box, and the remaining kinds are passed over silently.
void wgtTLManageGroupMembership::handleReply(QNetworkReply *reply)
{
    const CloudRequests::Reply answer = CloudRequests::receive(reply, m_network);
    if (answer.kind == CloudRequests::Reply::Failed) {
        UserPrompt::critical(nullptr, QStringLiteral("Error"), answer.error);
        return;
    }
    if (answer.kind != CloudRequests::Reply::Answered)
        return;
    if (answer.mode == QLatin1String(CloudRequests::GetBlock)) {
        QStringList notices;
        const CloudRequests::ChainOutcome outcome = CloudRequests::storeChain(answer, &notices);
        // The notices are shown whatever the outcome, and before the walk moves on, because
        // follow() may open boxes of its own or close the form.
        if (!notices.isEmpty())
            UserPrompt::warning(this, QStringLiteral("Blocks Not Counted As Sent"),
                                QStringLiteral("The block chain of %1 from the cloud server:\n\n%2")
                                    .arg(answer.md5, notices.join(QLatin1Char('\n'))));
        switch (outcome) {
        case CloudRequests::ChainOutcome::NotAChain:
            follow(m_walk.chainNotAChain());
            break;
        case CloudRequests::ChainOutcome::Failed:
            follow(m_walk.chainFailed(answer.md5));
            break;
        case CloudRequests::ChainOutcome::Stored:
        case CloudRequests::ChainOutcome::UpToDate:
            follow(m_walk.chainCurrent());
            // The walk now waits for this identity's membership block to be uploaded, which this
            // desktop does not form: say so rather than leave the change silently unsaved.
            UserPrompt::critical(
                this, QStringLiteral("Failed"),
                QStringLiteral("The block chain is up to date, but this desktop cannot upload group "
                               "membership changes: the membership was not changed."));
            break;
        }
    } else if (answer.mode == QLatin1String(CloudRequests::AddBlock)) {
        // The walk is given the MD5 along with the result, so it can tell whose upload was
        // answered.
        follow(m_walk.uploadAnswered(CloudRequests::uploadSucceeded(answer), answer.md5));
    } else {
        UserPrompt::critical(this, QStringLiteral("Unhandled Mode!"), QStringLiteral("Unhandled Mode!"));
    }
}
