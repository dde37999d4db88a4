// A fragment over samples held in memory, recording every range it was asked to load.
#pragma once

#include "DEDataFragment.h"

#include <QtCore/QMap>
#include <QtCore/QPair>

// Samples added under a field are filed by full mnemonic, and loadData() copies those inside the
// asked range into the series of the passed set. Adding neither widens the fragment's span nor
// signals anything, so a test calls setTimes() and announce() itself.
class MemoryFragment : public DEDataFragment
{
public:
    MemoryFragment(DEDataSource *source, const QString &name, quint32 start, quint32 end)
        : DEDataFragment(source, name, start, end, nullptr)
    {
    }

    void add(const QString &field, quint32 time, float value)
    {
        const QString full = m_name + ":" + field;
        if (!m_mnemonics.contains(full))
            m_mnemonics.append(full);
        samples[full].append({time, value});
    }

    QString typeName() const override { return QStringLiteral("Memory"); }
    QString location() const override { return "memory/" + m_name; }
    bool autoDelete() override { return owned; }
    bool loadData(quint32 start, quint32 end, DEDataSet &set) override
    {
        // Logged before any lookup, so a load that finds nothing is recorded too.
        loads.append({start, end});
        // Only series already in the set are filled; other stored mnemonics are left out.
        for (DEDataSeries &s : set.series) {
            const auto found = samples.constFind(s.mnemonic);
            if (found == samples.constEnd())
                continue;
            // Both ends are inclusive: 10 to 20 takes samples at 10 and at 20, in the order they
            // were added.
            for (const DEDataPoint &p : *found)
                if (p.time >= start && p.time <= end)
                    s.points.append(p);
        }
        return true;
    }
    qint64 estimateSamples(const QStringList &mnemonics, quint32 start, quint32 end) override
    {
        qint64 total = 0;
        // An unknown mnemonic yields an empty vector and counts as 0.
        for (const QString &name : mnemonics)
            for (const DEDataPoint &p : samples.value(name))
                total += p.time >= start && p.time <= end ? 1 : 0;
        return total;
    }
    void setTimes(quint32 start, quint32 end)
    {
        m_startTime = start;
        m_endTime = end;
    }
    void announce(quint32 start, quint32 end) { emit newDataAvailable(this, start, end); }

    QMap<QString, QVector<DEDataPoint>> samples;
    QVector<QPair<quint32, quint32>> loads;
    bool owned = true;
};
