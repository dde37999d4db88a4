// The link process's settings file: "key=value" lines; a key that is missing reads empty.
#pragma once

#include <QHash>
#include <QString>

class LinkSettings
{
public:
    // Unit path of the file.
    static QString filePath() { return QStringLiteral("/root/config/linkwarden.conf"); }

    // Reads the file (through the unit root). A missing file leaves every key empty; a
    // file readable by others is still read, with a warning in *warning.
    bool load(QString *warning = nullptr);
    // Takes "key=value" lines from text (for tests); lines without "=" and "#" lines are skipped.
    void parse(const QByteArray &text);

    QString value(const QString &key) const { return m_values.value(key); }

    QString simPin() const { return value(QStringLiteral("sim-pin")); }
    QString simPinAtt() const { return value(QStringLiteral("sim-pin-att")); }
    QString apnAtt() const { return value(QStringLiteral("apn-att")); }
    QString apnVerizon() const { return value(QStringLiteral("apn-verizon")); }
    QString cloudServer() const { return value(QStringLiteral("cloud-server")); }
    QString dmDomain() const { return value(QStringLiteral("dm-domain")); }
    QString apDomain() const { return value(QStringLiteral("ap-domain")); }

    void set(const QString &key, const QString &value) { m_values.insert(key, value); }

private:
    QHash<QString, QString> m_values;
};
