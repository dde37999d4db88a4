// Saving a group's membership. The changes are the rows' members the group does not list (to
// add) and the group's members no row holds (to remove). The walk then goes through the group
// and each changed member, one at a time: the identity's block chain is brought up to date from
// the cloud server, and a confirmed block upload ("SUCCESS") moves it on to the next identity.
// At most MaxChainRequests chain requests follow one another without a success. Widget-free:
// each call says what the form does next.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class GroupMembershipWalk
{
public:
    static constexpr int MaxChainRequests = 4;

    struct Step {
        enum Kind {
            Wait,            // nothing to do until the next answer
            Close,           // no change: close the form, nothing sent
            RequestChain,    // post ReadBlocks for md5
            TooManyRequests, // "Failed to retrieve a required blockchain!"; nothing sent
            Completed,       // every change confirmed
        };
        Kind kind = Wait;
        QString md5;
    };

    GroupMembershipWalk() = default;
    GroupMembershipWalk(const QString &groupMD5, const QStringList &groupMembers);

    // Save: the changes between the group's members and the rows' MD5s (top to bottom); starts
    // with the group's chain.
    Step save(const QStringList &rowMD5s);
    // A ReadBlocks answer that was no block chain: the current identity's chain again.
    Step chainNotAChain();
    // A chain that could not be loaded, extended or stored: the chain of md5 (the one answered) again.
    Step chainFailed(const QString &md5);
    // The chain is current; the walk waits for the identity's upload to be confirmed.
    Step chainCurrent();
    // An upload's answer; md5 is the identity it was for (empty for the group).
    Step uploadAnswered(bool succeeded, const QString &md5);

    // The group while its own chain is handled, else the first member to add, else the first to
    // remove; empty when none.
    QString currentIdentity() const;
    const QStringList &toAdd() const { return m_toAdd; }
    const QStringList &toRemove() const { return m_toRemove; }
    bool groupFirst() const { return m_groupFirst; }
    int chainRequests() const { return m_chainRequests; }

private:
    Step requestChain(const QString &md5);
    Step requestCurrent();

    QString m_group;
    QStringList m_members;
    QStringList m_toAdd;
    QStringList m_toRemove;
    bool m_groupFirst = false;
    int m_chainRequests = 0;
};
