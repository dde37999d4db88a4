// The registry from which the data explorer learns how to plot a mnemonic type: its units
// class, scale group and display flags, and per scale group the smallest axis span and the
// two colours its curves run between. Filled once at start-up, read-only afterwards; a
// second registration of a key, prefix or group name has no effect.
#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtGui/QColor>

// One registered mnemonic type; for a prefix entry, key is the start a key must have.
struct DEMnemonicType {
    QString key;
    QString unitsClass;
    QString scaleGroup;
    qint32 displayFlags = 0;
};

struct DEScaleGroupDefaults {
    QString name;
    double minDelta = 1.0;
    QColor startColor;
    QColor endColor;
};

class DEPlotDefaults
{
public:
    // The process-wide registry, made on first use (safe from any start-up code).
    static DEPlotDefaults &instance();

    void addMnemonicType(const QString &key, const QString &unitsClass, const QString &scaleGroup,
                         qint32 displayFlags);
    void addMnemonicTypePrefix(const QString &prefix, const QString &unitsClass, const QString &scaleGroup,
                               qint32 displayFlags);
    void addScaleGroup(const QString &name, double minDelta, const QColor &startColor,
                       const QColor &endColor);

    // The exact entry for key, else the first registered prefix that key starts with, else none.
    const DEMnemonicType *findMnemonicType(const QString &key) const;
    QString unitsClass(const QString &key) const;
    QString scaleGroup(const QString &key) const;
    qint32 displayFlags(const QString &key) const;

    // Registered values of a scale group, else 1.0 and the grey fallbacks.
    double minDelta(const QString &scaleGroup) const;
    QColor startColor(const QString &scaleGroup) const;
    QColor endColor(const QString &scaleGroup) const;

    const QMap<QString, DEMnemonicType> &exactTypes() const { return m_exactTypes; }
    const QList<DEMnemonicType> &prefixTypes() const { return m_prefixTypes; }
    const QMap<QString, DEScaleGroupDefaults> &scaleGroups() const { return m_scaleGroups; }

private:
    DEPlotDefaults() = default;

    QMap<QString, DEMnemonicType> m_exactTypes;
    QList<DEMnemonicType> m_prefixTypes;
    QMap<QString, DEScaleGroupDefaults> m_scaleGroups;
    QColor m_fallbackStart{180, 180, 180};
    QColor m_fallbackEnd{100, 100, 100};
};
