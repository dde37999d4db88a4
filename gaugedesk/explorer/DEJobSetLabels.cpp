// Channel labels of the job-set source and the gauge name map.
#include "DEDataSourceJobSet.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <algorithm>

namespace
{

// The gauge name files are a few bytes; anything larger is not one.
constexpr qint64 MaximumNameFileSize = 4096;

// Text that is not a whole number gives 0, so different unreadable texts end up under the same
// key.
int numberOf(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

// Each "slt" file directly in the job folder names one gauge: "slt3_1.txt" holding "Inlet" maps
// "SLT3_1" to "Inlet". Earlier entries are kept unless a file has the same key.
void DEDataSourceJobSet::loadGaugeNameMap(const QString &jobFolder)
{
    const QStringList names =
        QDir(jobFolder).entryList({QStringLiteral("slt*")}, QDir::Files, QDir::Unsorted);
    for (const QString &name : names) {
        const QString path = QStringLiteral("%1/%2").arg(jobFolder, name);
        qDebug("filename: %s", qPrintable(path));
        QFile file(path);
        // A file that cannot be opened is passed over, and gaugeLabel then shows the channel's own
        // name.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QString key = name;
        const int txt = int(key.indexOf(QLatin1String(".txt")));
        if (txt >= 0)
            key.truncate(txt);
        // gaugeLabel puts its channel in upper case as well, so letter case does not matter; both
        // places must stay alike.
        key = key.toUpper();
        const QString value = QString::fromLatin1(file.read(MaximumNameFileSize).trimmed());
        m_gaugeNames.insert(key, value);
        qDebug("gauge name map \"%s\" = \"%s\"", qPrintable(key), qPrintable(value));
    }
}

QString DEDataSourceJobSet::gaugeLabel(const QString &channel) const
{
    const auto found = m_gaugeNames.constFind(channel.toUpper());
    return found != m_gaugeNames.constEnd() ? *found : channel;
}

QString DEDataSourceJobSet::channelLabel(JobSetKind kind, const QString &channel,
                                         const OrdinalMap &ordinals) const
{
    switch (kind) {
    case Gauge:
        return gaugeLabel(channel);
    case GaugeCard:
    case Input:
    case RD1: {
        if (!channel.startsWith(QLatin1String("slt")))
            return {};
        // A slot in the map shows its rank, any other its number: "slt7" as the second card gives
        // "L2", without a map "S7".
        const int slot = numberOf(channel.mid(3));
        const auto found = ordinals.constFind(slot);
        if (found != ordinals.constEnd())
            return QStringLiteral("L%1").arg(*found);
        return QStringLiteral("S%1").arg(channel.mid(3));
    }
    case System:
        return QStringLiteral("System");
    case Wireless:
        return QStringLiteral("Wireless");
    case SensorHub: {
        // The number after "adr" is the channel, so "adr5" gives "DOD CH5".
        const int adr = int(channel.indexOf(QLatin1String("adr")));
        if (adr < 0)
            return QStringLiteral("DOD");
        return QStringLiteral("DOD CH%1").arg(numberOf(channel.mid(adr + 3)));
    }
    }
    return {};
}

// Ranks follow text order and not number order: "slt10" and "slt2" map 10 to 1 and 2 to 2.
DEDataSourceJobSet::OrdinalMap DEDataSourceJobSet::dayFolderOrdinals(const QStringList &channelFolders)
{
    QStringList names = channelFolders;
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    OrdinalMap map;
    for (int k = 0; k < names.size(); ++k)
        map.insert(numberOf(names[k].mid(3)), k + 1);
    return map;
}

// Reduces the names to their slots before ranking: "2024-03-slt2_1.gdt" and "2024-04-slt2_5.gdt"
// both leave "2". Names of another form are passed over.
DEDataSourceJobSet::OrdinalMap DEDataSourceJobSet::thumbnailOrdinals(const QStringList &fileNames)
{
    QStringList texts;
    for (const QString &name : fileNames) {
        if (name.size() < 8 || name.at(4) != '-' || name.at(7) != '-')
            continue;
        QString rest = name.mid(8);
        if (!rest.startsWith(QLatin1String("slt")))
            continue;
        rest.remove(0, 3);
        const int gdt = int(rest.indexOf(QLatin1String(".gdt")));
        if (gdt >= 0)
            rest.truncate(gdt);
        const int underscore = int(rest.indexOf('_'));
        if (underscore >= 0)
            rest.truncate(underscore);
        texts.append(rest);
    }
    // Repeats go before the ranking, else each would use up a rank.
    texts.removeDuplicates();
    std::sort(texts.begin(), texts.end());
    OrdinalMap map;
    for (int k = 0; k < texts.size(); ++k)
        map.insert(numberOf(texts[k]), k + 1);
    return map;
}

// Here the order is numeric: slots 9 and 4 map 4 to 1 and 9 to 2.
DEDataSourceJobSet::OrdinalMap DEDataSourceJobSet::cardOrdinals(const QList<int> &slotNumbers)
{
    QList<int> sorted = slotNumbers;
    std::sort(sorted.begin(), sorted.end());
    OrdinalMap map;
    for (int k = 0; k < sorted.size(); ++k)
        map.insert(sorted[k], k + 1);
    return map;
}
