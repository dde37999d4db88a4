// A desktop user of the unit: name, stored key and authorisation levels by area.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

class UserObject
{
public:
    void setName(const QString &name) { m_name = name; }
    void setKey(const QByteArray &key) { m_key = key; }
    // Replaces an earlier level of that area.
    void setAuthorization(const QString &id, qint32 level) { m_authorizations.insert(id, level); }

    QString name() const { return m_name; }
    // The stored credential; never to be logged or shown.
    QByteArray key() const { return m_key; }
    // 0 for an area that is not in the map.
    qint32 authorizationLevel(const QString &id) const { return m_authorizations.value(id, 0); }
    // In ascending order of area id.
    const QMap<QString, qint32> &authorizations() const { return m_authorizations; }

    void clearAuthorizations() { m_authorizations.clear(); }
    void clearAuthorization(const QString &id) { m_authorizations.remove(id); }

private:
    QString m_name;
    QByteArray m_key;
    QMap<QString, qint32> m_authorizations;
};
