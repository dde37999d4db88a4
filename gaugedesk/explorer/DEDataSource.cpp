// The data behind one explorer view.
#include "DEDataSource.h"

#include <algorithm>

namespace {
// A fragment starting this long after a request's end ends the walk.
constexpr quint32 WalkReachSeconds = 2764800;
}

DEDataSource::DEDataSource(QObject *parent) : QObject(parent) {}

DEDataSource::~DEDataSource()
{
    const QVector<DEDataFragment *> fragments = m_fragments;
    m_fragments.clear();
    for (DEDataFragment *fragment : fragments)
        release(fragment);
}

void DEDataSource::release(DEDataFragment *fragment)
{
    disconnect(fragment, nullptr, this, nullptr);
    fragment->dropCache();
    fragment->setSource(nullptr);
    if (fragment->autoDelete())
        delete fragment;
}

void DEDataSource::addMnemonic(const DEMnemonicInfo &info)
{
    if (m_mnemonicNames.contains(info.name))
        return;
    m_mnemonicInfos.push_back(std::make_unique<DEMnemonicInfo>(info));
    m_mnemonicNames.append(info.name);
    emit mnemonicAdded();
}

bool DEDataSource::addFragment(DEDataFragment *fragment)
{
    if (!fragment)
        return false;
    const bool known = m_fragments.contains(fragment);
    m_fragments.append(fragment);
    fragment->setSource(this);
    // A fragment its owner deletes (the live one) leaves the list with it.
    if (!known)
        connect(fragment, &QObject::destroyed, this,
                [this](QObject *gone) { m_fragments.removeAll(static_cast<DEDataFragment *>(gone)); });
    const auto slot = qOverload<DEDataFragmentPtr, quint32, quint32>(&DEDataSource::newDataAvailable);
    return bool(connect(fragment, &DEDataFragment::newDataAvailable, this, slot, Qt::UniqueConnection));
}

bool DEDataSource::getDataForRange(const QStringList &mnemonics, quint32 start, quint32 end, DEDataSet &set)
{
    set.setMnemonics(mnemonics, true);
    set.bucketSeconds = 0;
    int first = 0;
    while (first < m_fragments.size() && m_fragments[first]->endTime() < start)
        ++first;
    if (first == m_fragments.size())
        return false;
    const quint64 reach = quint64(end) + WalkReachSeconds;
    for (int i = first; i < m_fragments.size(); ++i) {
        DEDataFragment *fragment = m_fragments[i];
        fragment->getData(mnemonics, start, end, set);
        if (quint64(fragment->startTime()) > reach)
            break;
    }
    return true;
}

void DEDataSource::sortFragments()
{
    std::stable_sort(m_fragments.begin(), m_fragments.end(),
                     [](DEDataFragment *a, DEDataFragment *b) { return a->endTime() < b->endTime(); });
}

DEDataFragment *DEDataSource::findFragment(const QString &path) const
{
    for (DEDataFragment *fragment : m_fragments)
        if (fragment->location() == path)
            return fragment;
    return nullptr;
}

int DEDataSource::removeFragmentsBefore(quint32 time)
{
    QVector<DEDataFragment *> kept;
    QVector<DEDataFragment *> dropped;
    kept.reserve(m_fragments.size());
    for (DEDataFragment *fragment : std::as_const(m_fragments))
        (fragment->endTime() >= time ? kept : dropped).append(fragment);
    m_fragments = kept;
    for (DEDataFragment *fragment : std::as_const(dropped))
        release(fragment);
    return int(dropped.size());
}

quint32 DEDataSource::startTime() const
{
    for (DEDataFragment *fragment : m_fragments)
        if (!fragment->isEmpty())
            return fragment->startTime();
    return 0;
}

quint32 DEDataSource::endTime() const
{
    for (int i = m_fragments.size() - 1; i >= 0; --i)
        if (!m_fragments[i]->isEmpty())
            return m_fragments[i]->endTime();
    return 0;
}

DEMnemonicInfo &DEDataSource::mnemonicInfo(const QString &name)
{
    for (const auto &info : m_mnemonicInfos)
        if (info->name == name)
            return *info;
    return m_emptyInfo;
}

void DEDataSource::invalidateMnemonicRanges()
{
    for (const auto &info : m_mnemonicInfos)
        info->invalidateRange();
}

void DEDataSource::fragmentCacheChanged(DEDataFragment *) {}

void DEDataSource::newDataAvailable(DEDataFragmentPtr fragment, quint32 startTime, quint32 endTime)
{
    if (fragment)
        fragment->discardFrom(startTime);
    sortFragments();
    emit newDataAvailable(startTime, endTime);
}
