// Permission sets.
#include "TLPermission.h"

#include "PermissionNames.h"

// Looks only at direct children: neither this permission's own name nor a grandchild counts.
// Granted and own children count alike, and an empty set gives false.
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

// The flag is set on the local copy before the append, because the list keeps its own copy and a
// later change to child would not reach it.
void TLPermission::addGrantedPermission(const QString &name, const QString &description)
{
    TLPermission child(name, description);
    child.m_granted = true;
    m_children.append(child);
}

// Each pair goes through the two-argument constructor, so the entries come back without children
// and with isGranted() false.
QList<TLPermission> TLPermission::getGrantablePermissions()
{
    using namespace PermissionNames;
    return {
        {advancedFunctions, QStringLiteral("Advanced functions of the desktop program")},
        {control, QStringLiteral("Change the unit's settings and control its jobs")},
        {AVTest, QStringLiteral("Run audio/visual tests")},
        {diagnostics, QStringLiteral("Gauge and card diagnostics")},
        {shell, QStringLiteral("Run commands on the unit")},
        {debug, QStringLiteral("Debugging functions")},
        {testFunctionality, QStringLiteral("Test functions")},
        {viewData, QStringLiteral("View measured data")},
        {downloadData, QStringLiteral("Download measured data")},
        {changeNetwork, QStringLiteral("Change the unit's network settings")},
        {viewSystemTab, QStringLiteral("View the unit's system tab")},
        {fieldUser, QStringLiteral("Field user role")},
        {endUser, QStringLiteral("End user role")},
        {authorizeUsers, QStringLiteral("Authorize users of the organisation")},
    };
}

// Drops own and granted children alike. removeIf returns how many went, so two children of the
// same name are both removed and the result is a single true.
bool TLPermission::removeChildPermission(const QString &name)
{
    return m_children.removeIf([&name](const TLPermission &child) { return child.m_name == name; }) > 0;
}

// A name held twice is listed twice, and granted children are included without a mark.
QStringList TLPermission::toStringList() const
{
    QStringList names;
    for (const TLPermission &child : m_children)
        names.append(child.m_name);
    return names;
}
