// A permission: a name and a description. An identity's permission set is one permission
// whose children are the rights it holds, in the order they were added.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

class TLPermission
{
public:
    TLPermission() = default;
    TLPermission(const QString &name, const QString &description) : m_name(name), m_description(description)
    {
    }

    QString name() const { return m_name; }
    QString description() const { return m_description; }

    // Whether a child of this exact name (case-sensitive) is held.
    bool hasPermission(const QString &name) const;
    // Appends a child; nothing prevents a second child of the same name.
    void addChildPermission(const QString &name, const QString &description);
    // Appends a child granted by a block of the identity's chain: held, never part of the
    // identity's own signed list.
    void addGrantedPermission(const QString &name, const QString &description);
    bool isGranted() const { return m_granted; }
    // Removes every child of the name; false when there was none.
    bool removeChildPermission(const QString &name);
    const QList<TLPermission> &children() const { return m_children; }
    // The children's names, in order.
    QStringList toStringList() const;

    // The rights an authority may grant (name, description), in the order they are offered.
    static QList<TLPermission> getGrantablePermissions();

private:
    bool m_granted = false;
    QString m_name;
    QString m_description;
    QList<TLPermission> m_children;
};
