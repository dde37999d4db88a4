/*
 * Keeps the names of open requests in two queues, one for creates and one for deletes, and turns
 * each answer into a message about the name at the front.
 */
#include "UserRequests.h"

void UserRequests::sent(Kind kind, const QString &name)
{
    (kind == Create ? m_creates : m_deletes).append(name);
}

UserRequests::Verdict UserRequests::answered(Kind kind, bool done)
{
    QList<QString> &queue = kind == Create ? m_creates : m_deletes;
    Verdict verdict;
    // An answer with no open request yields matched = false and empty texts.
    if (queue.isEmpty())
        return verdict;
    // The name leaves the queue on a refusal too; otherwise each later answer would be reported
    // for the wrong user.
    const QString name = queue.takeFirst();
    verdict.matched = true;
    if (!done) {
        verdict.title = QStringLiteral("Refused");
        verdict.text = QStringLiteral("The unit refused the request for user \"%1\".").arg(name);
    } else if (kind == Create) {
        verdict.title = QStringLiteral("User Created");
        verdict.text = QStringLiteral("The unit created the user \"%1\".").arg(name);
    } else {
        verdict.title = QStringLiteral("User Deleted");
        verdict.text = QStringLiteral("The unit deleted the user \"%1\".").arg(name);
    }
    return verdict;
}

int UserRequests::open(Kind kind) const
{
    return int((kind == Create ? m_creates : m_deletes).size());
}
