/*
 * Turns each answer the form receives into the next step to take. save() works out the two lists
 * of changes and starts with the group, and the later calls either ask for a chain again or drop
 * the identity just confirmed and move on to currentIdentity(). The lists shrink as uploads
 * succeed, so they double as the record of what is still to do.
 */
#include "GroupMembershipWalk.h"

GroupMembershipWalk::GroupMembershipWalk(const QString &groupMD5, const QStringList &groupMembers)
    : m_group(groupMD5), m_members(groupMembers)
{
}

GroupMembershipWalk::Step GroupMembershipWalk::save(const QStringList &rowMD5s)
{
    m_chainRequests = 0;
    m_toAdd.clear();
    m_toRemove.clear();
    m_groupFirst = false;
    for (const QString &md5 : rowMD5s)
        if (!m_members.contains(md5))
            m_toAdd.append(md5);
    for (const QString &member : m_members)
        if (!rowMD5s.contains(member))
            m_toRemove.append(member);
    if (m_toAdd.isEmpty() && m_toRemove.isEmpty())
        return {Step::Close, QString()};
    m_groupFirst = true;
    return requestChain(m_group);
}

QString GroupMembershipWalk::currentIdentity() const
{
    if (m_groupFirst)
        return m_group;
    if (!m_toAdd.isEmpty())
        return m_toAdd.first();
    if (!m_toRemove.isEmpty())
        return m_toRemove.first();
    return QString();
}

GroupMembershipWalk::Step GroupMembershipWalk::requestChain(const QString &md5)
{
    // The count starts at 0, so with a limit of 4 the calls that find 0, 1, 2 and 3 go out and the
    // fifth in a row is refused.
    if (m_chainRequests++ >= MaxChainRequests)
        return {Step::TooManyRequests, md5};
    return {Step::RequestChain, md5};
}

GroupMembershipWalk::Step GroupMembershipWalk::requestCurrent()
{
    const QString current = currentIdentity();
    if (current.isEmpty())
        return {Step::Wait, QString()};
    return requestChain(current);
}

GroupMembershipWalk::Step GroupMembershipWalk::chainNotAChain()
{
    return requestCurrent();
}

GroupMembershipWalk::Step GroupMembershipWalk::chainFailed(const QString &md5)
{
    return requestChain(md5);
}

GroupMembershipWalk::Step GroupMembershipWalk::chainCurrent()
{
    m_chainRequests = 0;
    return {Step::Wait, QString()};
}

GroupMembershipWalk::Step GroupMembershipWalk::uploadAnswered(bool succeeded, const QString &md5)
{
    if (!succeeded)
        return requestCurrent();
    m_chainRequests = 0;
    if (m_groupFirst) {
        m_groupFirst = false;
    } else {
        // An md5 that is in neither list removes nothing, so the same identity's chain is asked
        // for again.
        m_toAdd.removeAll(md5);
        m_toRemove.removeAll(md5);
    }
    if (currentIdentity().isEmpty())
        return {Step::Completed, QString()};
    return requestCurrent();
}
