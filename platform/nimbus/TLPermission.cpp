// Permission sets.
#include "TLPermission.h"

bool TLPermission::hasPermission(const QString &name) const
{
    for (const TLPermission &child : m_children) {
        if (child.m_name == name)
            return true;
    }
    return false;
}

void TLPermission::addChildPermission(const QString &name, const QString &description)
{
    m_children.append(TLPermission(name, description));
}

bool TLPermission::removeChildPermission(const QString &name)
{
    return m_children.removeIf([&name](const TLPermission &child) { return child.m_name == name; }) > 0;
}

QStringList TLPermission::toStringList() const
{
    QStringList names;
    for (const TLPermission &child : m_children)
        names.append(child.m_name);
    return names;
}
