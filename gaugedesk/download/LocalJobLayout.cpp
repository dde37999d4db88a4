// Unit path to local path, download types and fetch order.
#include "LocalJobLayout.h"

#include "DayName.h"

#include <QtCore/QStringList>

namespace LocalJobLayout
{
namespace
{
// The whole folder name that starts at from (empty when no '/' follows it).
QString folderAt(const QString &path, int from)
{
    // The closing slash is required, so a file lying directly in the parent folder is not mistaken
    // for a folder name.
    const int end = path.indexOf(QLatin1Char('/'), from);
    return end < 0 ? QString() : path.mid(from, end - from);
}

bool hasControl(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

bool endsWithAny(const QString &name, std::initializer_list<const char *> endings)
{
    for (const char *ending : endings)
        if (name.endsWith(QLatin1String(ending), Qt::CaseInsensitive))
            return true;
    return false;
}

struct Family {
    const char *folder;
    const char *ending; // the main file of the family ("rawData.gdf" and its ".bz2")
    int mainType;
    int otherType;
};

// Gauges have three main files; the table gives the first, the code the other two.
const Family families[] = {
    {"gauges", "calcData.gdf", DownloadType::GaugeCalculated, DownloadType::GaugeMisc},
    {"gaugecards", "rawData.gdf", DownloadType::Line, DownloadType::LineMisc},
    {"chargewatch", "rawData.gdf", DownloadType::RD1Raw, DownloadType::RD1Other},
    {"wireless", "rawData.gdf", DownloadType::WirelessRaw, DownloadType::WirelessOther},
    {"tarvix", "rawData.gdf", DownloadType::DOD, DownloadType::DODOther},
    {"inputs", "rawData.gdf", DownloadType::Input, DownloadType::InputMisc},
    {"system", "systemData.gdf", DownloadType::System, DownloadType::SystemMisc},
};

// Picks the type from the end of the path alone, ignoring case; the caller has already matched the
// folder. For gauges, "rawData.gdf.bz2" gives GaugeRaw and an unlisted name gives GaugeMisc.
int familyType(const Family &family, const QString &path)
{
    auto is = [&](const char *name) {
        return endsWithAny(path, {name}) ||
               path.endsWith(QLatin1String(name) + QLatin1String(".bz2"), Qt::CaseInsensitive);
    };
    // This branch always returns, so the table's ending and mainType are not read for gauges.
    if (QLatin1String(family.folder) == QLatin1String("gauges")) {
        if (is("calcData.gdf"))
            return DownloadType::GaugeCalculated;
        if (is("rawData.gdf"))
            return DownloadType::GaugeRaw;
        if (is("errData.gdf"))
            return DownloadType::GaugeError;
        return family.otherType;
    }
    return is(family.ending) ? family.mainType : family.otherType;
}

// Accepts only files directly in /root/config: "/root/config/a.xml" passes,
// "/root/config/J1/a.xml" does not, because the rest holds a slash. Unlike the family endings,
// ".xml" is matched with case.
bool isRootConfigXml(const QString &unitPath)
{
    static const QString prefix = QStringLiteral("/root/config/");
    if (!unitPath.startsWith(prefix))
        return false;
    const QString rest = unitPath.mid(prefix.size());
    return !rest.isEmpty() && !rest.contains(QLatin1Char('/')) && unitPath.endsWith(QLatin1String(".xml")) &&
           unitPath != QLatin1String("/root/config/job.xml") &&
           unitPath != QLatin1String("/root/config/system.xml");
}
} // namespace

QString unitFolder(const QString &dataLocation, const QString &serialNumber)
{
    return QStringLiteral("%1/SN_%2").arg(dataLocation, serialNumber);
}

QString jobFolder(const QString &dataLocation, const QString &serialNumber, const QString &job)
{
    return QStringLiteral("%1/SN_%2/%3").arg(dataLocation, serialNumber, job);
}

// Judges the path segment by segment, because localName() turns its tail into a local path: a ".."
// would climb out of the job folder, and a backslash or colon has a meaning of its own in Windows
// paths. The reason is written only on refusal, and why may be null.
bool isSafeUnitPath(const QString &unitPath, QString *why)
{
    auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (!unitPath.startsWith(QLatin1Char('/')))
        return refuse(QStringLiteral("not absolute"));
    // Empty parts are kept by split(), so "/", "/a//b" and "/a/" are each refused for an empty
    // segment.
    const QStringList segments = unitPath.mid(1).split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty())
            return refuse(QStringLiteral("empty segment"));
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return refuse(QStringLiteral("segment \"%1\"").arg(segment));
        if (segment.contains(QLatin1Char('\\')) || segment.contains(QLatin1Char(':')))
            return refuse(QStringLiteral("backslash or colon in a segment"));
        if (hasControl(segment))
            return refuse(QStringLiteral("control character in a segment"));
    }
    return true;
}

// Rewrites whatever isSafeUnitPath() would refuse in a segment, so the result passes that check.
// The first character is dropped unseen, so the path is expected to start with a slash. Two paths
// can share one result: "/a:b" and "/a_b" both give "/a_b".
QString placeholderPath(const QString &unitPath)
{
    QStringList segments = unitPath.mid(1).split(QLatin1Char('/'));
    for (QString &segment : segments) {
        // Such a segment is replaced whole, while others change character by character: "/x//c:d"
        // becomes "/x/_/c_d".
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) {
            segment = QStringLiteral("_");
            continue;
        }
        for (QChar &c : segment)
            if (c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 || c.unicode() == 0x7F)
                c = QLatin1Char('_');
    }
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

// Returns a name relative to the job folder, or an empty string for a path that belongs to no
// known place of this job; classify() relies on the empty result to leave a file unplanned.
QString localName(const QString &unitPath, const QString &job)
{
    // An empty job would turn the prefixes below into "/root/data//" and the like, so it is
    // refused first.
    if (job.isEmpty() || !isSafeUnitPath(unitPath))
        return QString();
    // This file lies outside the job folders on the unit, so no prefix below would match it.
    if (unitPath == QLatin1String("/root/data/messages.txt"))
        return QStringLiteral("messages.txt");
    const QString data = QStringLiteral("/root/data/%1/").arg(job);
    const QString card = QStringLiteral("/mmc/%1/").arg(job);
    const QString config = QStringLiteral("/root/config/%1/").arg(job);
    // The data and card folders share one local tree: for job J1, "/root/data/J1/gauges/x" and
    // "/mmc/J1/gauges/x" both give "gauges/x". Both kinds of configuration path go under
    // "config/".
    QString rest;
    if (unitPath.startsWith(data))
        rest = unitPath.mid(data.size());
    else if (unitPath.startsWith(card))
        rest = unitPath.mid(card.size());
    else if (unitPath.startsWith(config))
        rest = QStringLiteral("config/") + unitPath.mid(config.size());
    else if (isRootConfigXml(unitPath))
        rest = QStringLiteral("config/") + unitPath.mid(int(qstrlen("/root/config/")));
    // The rest is still empty here when no prefix matched.
    if (rest.isEmpty() || rest.endsWith(QLatin1Char('/')) || rest == QLatin1String("config/"))
        return QString();
    return rest;
}

// Tests run from the most specific place to the least, and the first match returns. A path that
// matches none, such as "/root/data/messages.txt", comes back as the default Classification even
// though localName() has a name for it.
Classification classify(const QString &unitPath, const QString &job)
{
    Classification c;
    if (localName(unitPath, job).isEmpty())
        return c;
    for (const Family &family : families) {
        const QString folder = QLatin1String(family.folder);
        // Tested before the day folders, since the loop below would otherwise read "thumbnails" as
        // the day. Only the data folder is covered; on the card, a thumbnails folder goes through
        // the day check.
        const QString thumbnails = QStringLiteral("/root/data/%1/%2/thumbnails/").arg(job, folder);
        if (unitPath.startsWith(thumbnails)) {
            c.planned = true;
            c.type = DownloadType::Thumbnail;
            return c;
        }
        // The closing slash in each prefix keeps "gauges" from matching "gaugecards".
        for (const QString &prefix : {QStringLiteral("/root/data/%1/%2/").arg(job, folder),
                                      QStringLiteral("/mmc/%1/%2/").arg(job, folder)}) {
            if (!unitPath.startsWith(prefix))
                continue;
            const QString day = folderAt(unitPath, prefix.size());
            if (!DayName::isDay(day))
                return c; // a data file outside a day folder
            c.planned = true;
            c.type = familyType(family, unitPath);
            c.dayText = day;
            c.addsDataDate = true;
            return c;
        }
    }
    if (unitPath.startsWith(QStringLiteral("/root/config/%1/").arg(job)) || isRootConfigXml(unitPath)) {
        c.planned = true;
        c.type = DownloadType::Configuration;
        return c;
    }
    // Without a closing slash this also matches names that merely begin with "diagnostics".
    const QString diagnostics = QStringLiteral("/mmc/%1/diagnostics").arg(job);
    if (unitPath.startsWith(diagnostics)) {
        // These two names are left unplanned wherever they lie below the prefix.
        if (unitPath.endsWith(QLatin1String("nextDiagnostic.txt")) ||
            unitPath.endsWith(QLatin1String("nextFailure.txt")))
            return c;
        // The day is optional here, unlike for the data families: a file without a day folder is
        // still planned, only with no day text.
        const QString dayPrefix = diagnostics + QLatin1Char('/');
        if (unitPath.startsWith(dayPrefix)) {
            const QString day = folderAt(unitPath, dayPrefix.size());
            if (DayName::isDay(day))
                c.dayText = day;
        }
        c.planned = true;
        c.type = DownloadType::Diagnostic;
        return c;
    }
    return c;
}

int downloadPriority(int type)
{
    switch (type) {
    case DownloadType::SystemLog:
        return 5000;
    case DownloadType::Configuration:
        return 2000;
    case DownloadType::GaugeCalculated:
    case DownloadType::GaugeError:
    case DownloadType::GaugeRaw:
    case DownloadType::Input:
    case DownloadType::System:
    case DownloadType::Thumbnail:
    case DownloadType::Diagnostic:
    case DownloadType::Line:
        return 1000;
    case DownloadType::GaugeMisc:
    case DownloadType::InputMisc:
    case DownloadType::SystemMisc:
    case DownloadType::LineMisc:
        return 500;
    case DownloadType::DataViewerIndex:
        return 0;
    // Types without a case, among them RD1Raw, WirelessRaw and DOD, rank just above
    // DataViewerIndex and below the Misc types listed above.
    default:
        return 1;
    }
}

// Accepts absolute and relative paths alike, provided that each segment is a real name; a closing
// slash is refused as an empty segment.
bool isSafeLocalPath(const QString &path)
{
    if (path.isEmpty() || hasControl(path))
        return false;
    QString rest = path;
#ifdef Q_OS_WIN
    // The drive is cut off first, so "C:\data\a" is checked as "data/a", while "C:" alone leaves
    // one empty segment and is refused. On other platforms a backslash stays an ordinary character
    // of the name.
    if (rest.size() >= 2 && rest.at(1) == QLatin1Char(':'))
        rest = rest.mid(2);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    // Only one leading slash is removed, so a network path such as "\\server\share" keeps an empty
    // first segment and is refused.
    if (rest.startsWith(QLatin1Char('/')))
        rest = rest.mid(1);
    const QStringList segments = rest.split(QLatin1Char('/'));
    for (const QString &segment : segments)
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    return true;
}
} // namespace LocalJobLayout
