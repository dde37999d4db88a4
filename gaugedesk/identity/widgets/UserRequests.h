// The account requests sent to a unit and not answered yet. The unit answers creates and
// deletes each in the order they came, so a verdict belongs to the oldest open request of
// its kind.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

class UserRequests
{
public:
    enum Kind { Create, Delete };
    struct Verdict {
        bool matched = false; // false: no request of that kind was open
        QString title;
        QString text;
    };

    void sent(Kind kind, const QString &name);
    // The box that reports the unit's answer to the oldest open request of the kind.
    Verdict answered(Kind kind, bool done);
    int open(Kind kind) const;

private:
    QList<QString> m_creates;
    QList<QString> m_deletes;
};
