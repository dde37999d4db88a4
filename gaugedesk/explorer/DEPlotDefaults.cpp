// The plot-defaults registry.
#include "DEPlotDefaults.h"

// The static is set up once even if threads race for it, but the methods take no lock, so
// registration has to be over before other threads read.
DEPlotDefaults &DEPlotDefaults::instance()
{
    // Never freed: start-up code of any order may reach it, and nothing reads it at exit.
    static DEPlotDefaults *registry = new DEPlotDefaults;
    return *registry;
}

void DEPlotDefaults::addMnemonicType(const QString &key, const QString &unitsClass, const QString &scaleGroup,
                                     qint32 displayFlags)
{
    // QMap::insert would replace an existing entry; the check lets the first registration win.
    if (!m_exactTypes.contains(key))
        m_exactTypes.insert(key, DEMnemonicType{key, unitsClass, scaleGroup, displayFlags});
}

void DEPlotDefaults::addMnemonicTypePrefix(const QString &prefix, const QString &unitsClass,
                                           const QString &scaleGroup, qint32 displayFlags)
{
    // Only an equal prefix is refused. "P" and "PT" can both be registered, and their order then
    // counts.
    for (const DEMnemonicType &entry : m_prefixTypes)
        if (entry.key == prefix)
            return;
    m_prefixTypes << DEMnemonicType{prefix, unitsClass, scaleGroup, displayFlags};
}

void DEPlotDefaults::addScaleGroup(const QString &name, double minDelta, const QColor &startColor,
                                   const QColor &endColor)
{
    if (!m_scaleGroups.contains(name))
        m_scaleGroups.insert(name, DEScaleGroupDefaults{name, minDelta, startColor, endColor});
}

// The pointer leads into the registry's own containers, so it must not be held across a further
// registration, which may move the entries.
const DEMnemonicType *DEPlotDefaults::findMnemonicType(const QString &key) const
{
    const auto exact = m_exactTypes.constFind(key);
    if (exact != m_exactTypes.constEnd())
        return &exact.value();
    // The first match wins, not the longest: with "P" registered before "PT", the key "PT1" gets
    // the entry of "P".
    for (const DEMnemonicType &entry : m_prefixTypes)
        if (key.startsWith(entry.key))
            return &entry;
    return nullptr;
}

QString DEPlotDefaults::unitsClass(const QString &key) const
{
    const DEMnemonicType *entry = findMnemonicType(key);
    // An unknown key gives an empty string, the same as an entry registered without a units class.
    return entry ? entry->unitsClass : QString();
}

QString DEPlotDefaults::scaleGroup(const QString &key) const
{
    const DEMnemonicType *entry = findMnemonicType(key);
    return entry ? entry->scaleGroup : QString();
}

qint32 DEPlotDefaults::displayFlags(const QString &key) const
{
    const DEMnemonicType *entry = findMnemonicType(key);
    return entry ? entry->displayFlags : 0;
}

// This and the two colour lookups take a scale group's name; a caller with a mnemonic key gets
// that from scaleGroup() first.
double DEPlotDefaults::minDelta(const QString &scaleGroup) const
{
    const auto group = m_scaleGroups.constFind(scaleGroup);
    return group != m_scaleGroups.constEnd() ? group->minDelta : 1.0;
}

QColor DEPlotDefaults::startColor(const QString &scaleGroup) const
{
    const auto group = m_scaleGroups.constFind(scaleGroup);
    return group != m_scaleGroups.constEnd() ? group->startColor : m_fallbackStart;
}

QColor DEPlotDefaults::endColor(const QString &scaleGroup) const
{
    const auto group = m_scaleGroups.constFind(scaleGroup);
    return group != m_scaleGroups.constEnd() ? group->endColor : m_fallbackEnd;
}
