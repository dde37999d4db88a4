// Settings that a MODBUS slave type declares in a definition text, combined with the
// packed block of values stored per slave. The block is a QDataStream in the form Qt 4.7
// writes (big-endian), tied to its definition text by an MD5 digest.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class DynamicSettingsManager : public QObject
{
    Q_OBJECT
public:
    struct DynamicSetting {
        QString name;    // identifier; the script variable when storage is 0
        QString label;   // shown to the user
        QString units;   // a units class, empty for none
        int type = 0;    // 0 floating point, 1 integer, 2 text
        int storage = 0; // 0 script variable, 1 through the get and set functions
        QString getFunction;
        QString setFunction;
        double doubleValue = 0.0;
        int intValue = 0;
        QString stringValue;
        int extra = 256; // optional ninth field, carried along
    };

    enum Type { Float = 0, Integer = 1, Text = 2 };

    DynamicSettingsManager(const QString &definition, const QByteArray &values, QObject *parent = nullptr);

    // Parses the definition with the stored values again; returns hasError().
    bool construct();

    // Packs the current settings (digest of the current definition, then the values).
    QByteArray values();
    QString toDefinition() const;
    static QString singleSettingDefinition(const DynamicSetting &setting);
    // The index-th line of the definition, trimmed, counting every line; empty past the end.
    QString settingAtIndex(int index) const;
    QStringList existingNames() const;

    void addSetting(const QString &line);
    // Puts line in place of the index-th line of the definition and parses again; an index
    // outside the text changes nothing but the trimming of the lines.
    void replaceSetting(int index, const QString &line);
    void deleteByIndex(int index);
    void moveByIndex(int index, bool up);

    // True when a line carried a bad type or storage; such lines are left out.
    bool hasError() const { return _hasError; }
    const QList<DynamicSetting> &settings() const { return _settings; }
    // For editors that change values in place; values() then packs them.
    QList<DynamicSetting> &settings() { return _settings; }
    QString definition() const { return _definition; }

    // The MD5 digest that ties a value block to its definition text.
    static QByteArray definitionDigest(const QString &definition);

private:
    QList<DynamicSetting> _settings;
    QString _definition;
    QByteArray _values;
    bool _hasError = false;
};
