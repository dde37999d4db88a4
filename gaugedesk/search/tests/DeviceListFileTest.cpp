/*
 * Checks that a saved device list loads back unchanged and that damaged, missing or oversized
 * files are reported without losing what can be kept. The tests build lists in memory or write raw
 * bytes into a folder of their own, run the reader on them, then compare the status, the entries
 * and the ".corrupt" copy. Lists hold plain pointers, so a test frees its entries with
 * qDeleteAll() at the end. Several tests put an entry into the list before loading, to see whether
 * the reader replaces it or leaves it alone.
 */
#include "DeviceListFile.h"
#include "DesktopTestEnvironment.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

namespace
{
DeviceListEntry *entry(const QString &name, const QString &address, bool poll = true)
{
    auto *e = new DeviceListEntry;
    e->name = name;
    e->address = address;
    e->host = address.section(QLatin1Char(':'), 0, 0);
    e->port = 1102;
    e->poll = poll;
    return e;
}

// A folder is an ordinary entry marked by a special host value. Its serial number field holds the
// open state: "e" when expanded, empty when closed.
DeviceListEntry *folder(const QString &name, bool expanded)
{
    auto *f = entry(name, QString());
    f->host = DeviceListEntry::folderHost();
    f->serialNumber = expanded ? QStringLiteral("e") : QString();
    return f;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A failed ASSERT leaves only this helper, not the calling test. On return the QFile
    // destructor closes the file, so the bytes are on disk before the reader opens it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file, so callers
    // compare with non-empty bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void expectSame(const DeviceList &a, const DeviceList &b)
{
    // Unequal sizes must end the comparison here, or the loop would index past the shorter list.
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i]->poll, b[i]->poll);
        EXPECT_EQ(a[i]->name, b[i]->name);
        EXPECT_EQ(a[i]->address, b[i]->address);
        EXPECT_EQ(a[i]->host, b[i]->host);
        EXPECT_EQ(a[i]->port, b[i]->port);
        EXPECT_EQ(a[i]->description, b[i]->description);
        EXPECT_EQ(a[i]->serialNumber, b[i]->serialNumber);
        EXPECT_EQ(a[i]->version, b[i]->version);
        EXPECT_EQ(a[i]->status, b[i]->status);
        expectSame(a[i]->children, b[i]->children);
    }
}
} // namespace

TEST(DeviceListFileTest, RoundTripKeepsFoldersPollFlagsAndNonAsciiTexts)
{
    DeviceList list;
    list << entry(QStringLiteral("Rig 7 north"), QStringLiteral("10.1.2.3"));
    // The text mixes characters that XML must escape with letters outside ASCII and outside
    // Latin-1, so a fault in escaping or in the encoding would show up.
    list.first()->description = QStringLiteral("Bohrung Süd — 東 <&> \"q\"");
    list.first()->serialNumber = QStringLiteral("3123");
    list.first()->version = QStringLiteral("v3.32");
    list.first()->status = QStringLiteral("last polled 2026-12-17 10:00:00");
    DeviceListEntry *outer = folder(QStringLiteral("Nordfeld ÅÖ"), true);
    DeviceListEntry *inner = folder(QStringLiteral("inner"), true);
    inner->poll = false;
    inner->children << entry(QStringLiteral("deep"), QStringLiteral("10.1.2.9:2000"), false);
    // The reader is given 1102 as its default port below, the same value entry() sets. Only this
    // 2000 shows that a port is really stored and read back.
    inner->children.first()->port = 2000;
    outer->children << entry(QStringLiteral("a"), QStringLiteral("unit-a.example")) << inner;
    list << outer << folder(QStringLiteral("closed"), false);

    const QString dir = DesktopTest::freshFolder(QStringLiteral("dl-roundtrip"));
    const QString path = dir + QStringLiteral("/default.dl");
    QString error;
    ASSERT_TRUE(DeviceListFile::save(path, list, &error)) << error.toStdString();
    const QByteArray bytes = readFile(path);
    EXPECT_TRUE(
        bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<deviceList>\n  <device>\n    <name>"));

    DeviceList back;
    const auto result = DeviceListFile::load(path, &back, 1102);
    EXPECT_EQ(result.status, DeviceListFile::LoadResult::Loaded);
    expectSame(list, back);
    // An undamaged file must not leave a backup copy behind.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".corrupt")));

    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // An independent parser checks that the file is well-formed where the tool is installed;
    // elsewhere the step is left out and the test still counts.
    if (!xmllint.isEmpty()) {
        QProcess lint;
        lint.start(xmllint, {QStringLiteral("--noout"), path});
        ASSERT_TRUE(lint.waitForFinished(10000));
        EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    }
    qDeleteAll(list);
    qDeleteAll(back);
}

TEST(DeviceListFileTest, ReaderDefaults)
{
    DeviceList list;
    QString error;
    // The default passed in is 4321 and not the usual 1102, so a port of 4321 can only come from
    // that argument. The three devices try 0, a non-number and 70000, which is above 65535; the
    // second also holds an unknown element, which must not stop the reader.
    ASSERT_TRUE(DeviceListFile::parse(
        "<deviceList><device><name>x</name><address>10.0.0.5</address>"
        "<port>0</port></device><device><address>h</address><port>abc</port>"
        "<poll>0</poll><unknown>zz</unknown></device>"
        "<device><host>10.0.0.7</host><address>other</address><port>70000</port></device>"
        "</deviceList>",
        &list, 4321, &error));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0]->host, QStringLiteral("10.0.0.5")); // no host: the address
    EXPECT_EQ(list[0]->port, 4321);                       // 0: the link port
    EXPECT_TRUE(list[0]->poll);                           // no poll element: polled
    EXPECT_EQ(list[1]->port, 4321);
    EXPECT_FALSE(list[1]->poll);
    EXPECT_EQ(list[2]->host, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(list[2]->port, 4321);
    qDeleteAll(list);
}

TEST(DeviceListFileTest, NulBytesAreRepairedAfterTheRawBytesAreKept)
{
    const QString dir = DesktopTest::freshFolder(QStringLiteral("dl-nul"));
    const QString path = dir + QStringLiteral("/default.dl");
    QByteArray bytes("<deviceList><device><name>a");
    // The NUL is appended on its own because building a QByteArray from a plain literal stops at
    // the first NUL.
    bytes.append('\0');
    bytes.append("b</name><address>10.0.0.1</address></device></deviceList>");
    writeFile(path, bytes);
    DeviceList list;
    list << entry(QStringLiteral("old"), QStringLiteral("1.1.1.1"));
    const auto result = DeviceListFile::load(path, &list, 1102);
    EXPECT_EQ(result.status, DeviceListFile::LoadResult::Repaired);
    EXPECT_TRUE(result.hadNul);
    EXPECT_EQ(result.backupPath, path + QStringLiteral(".corrupt"));
    // The copy must hold the bytes as they were, including the NUL, and not the repaired text.
    EXPECT_EQ(readFile(result.backupPath), bytes);
    ASSERT_EQ(list.size(), 1);
    // The NUL turns into a question mark, and the entry that was in the list before has been
    // replaced.
    EXPECT_EQ(list[0]->name, QStringLiteral("a?b"));
    qDeleteAll(list);
}

TEST(DeviceListFileTest, ParseErrorKeepsBytesAndTheEntriesBeforeIt)
{
    const QString dir = DesktopTest::freshFolder(QStringLiteral("dl-parse"));
    const QString path = dir + QStringLiteral("/default.dl");
    // The text ends inside a closing tag: the first device is complete, the second is torn in its
    // address.
    const QByteArray bytes("<deviceList><device><name>kept</name><address>10.0.0.1</address></device>"
                           "<device><name>broken</name><address>10.0.0.2</addr");
    writeFile(path, bytes);
    DeviceList list;
    const auto result = DeviceListFile::load(path, &list, 1102);
    EXPECT_EQ(result.status, DeviceListFile::LoadResult::Repaired);
    EXPECT_FALSE(result.hadNul);
    EXPECT_FALSE(result.problem.isEmpty());
    EXPECT_EQ(readFile(path + QStringLiteral(".corrupt")), bytes);
    // Only the first entry is pinned down; whether the torn one appears is left to the test of cut
    // files below.
    ASSERT_GE(list.size(), 1);
    EXPECT_EQ(list[0]->name, QStringLiteral("kept"));
    qDeleteAll(list);
}

TEST(DeviceListFileTest, UnreadableOrUnbackableFilesLeaveTheListAlone)
{
    const QString dir = DesktopTest::freshFolder(QStringLiteral("dl-unreadable"));
    DeviceList list;
    list << entry(QStringLiteral("stay"), QStringLiteral("1.1.1.1"));
    EXPECT_EQ(DeviceListFile::load(dir + QStringLiteral("/none.dl"), &list, 1102).status,
              DeviceListFile::LoadResult::NotReadable);
    // A damaged file whose backup cannot be written (a folder is in the way).
    const QString path = dir + QStringLiteral("/bad.dl");
    // The length is given because the literal contains a NUL: 12 characters of tag and the NUL
    // make 13.
    writeFile(path, QByteArray("<deviceList>\0", 13));
    // The inner folder keeps the one at the backup path from being empty, so it cannot simply be
    // removed or replaced by a file.
    QDir().mkpath(path + QStringLiteral(".corrupt/x"));
    EXPECT_EQ(DeviceListFile::load(path, &list, 1102).status, DeviceListFile::LoadResult::BackupFailed);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0]->name, QStringLiteral("stay"));
    // Nesting a person never makes stops the reader without a crash.
    QByteArray deep;
    // 5000 opening tags with no closing one, 40000 bytes in all, test the depth and not the file
    // size.
    for (int i = 0; i < 5000; ++i)
        deep += "<device>";
    writeFile(dir + QStringLiteral("/deep.dl"), "<deviceList>" + deep);
    EXPECT_EQ(DeviceListFile::load(dir + QStringLiteral("/deep.dl"), &list, 1102).status,
              DeviceListFile::LoadResult::Repaired);
    qDeleteAll(list);
}

// A file cut short at any point: entries whose fields were all read stay (a folder with them),
// an entry the cut tore before its fields ended is left out and counted, and its copy goes to
// the folder given.
TEST(DeviceListFileTest, EntriesTornByTheDamageAreLeftOutAndCounted)
{
    DeviceList made;
    made << entry(QStringLiteral("first"), QStringLiteral("10.0.0.1"));
    DeviceListEntry *crew = folder(QStringLiteral("crew"), true);
    crew->children << entry(QStringLiteral("inner"), QStringLiteral("10.0.0.2"))
                   << entry(QStringLiteral("second inner"), QStringLiteral("10.0.0.3"));
    made << crew;
    const QByteArray whole = DeviceListFile::serialize(made);
    qDeleteAll(made);
    // Keeps the bytes up to the first occurrence of the text plus a few more: ("first", 2) ends in
    // "fi", while ("</status>", 9) includes the whole tag. The text must occur, since a result of
    // -1 would cut near the start.
    const auto cutAfter = [&whole](const char *text, int more) {
        return whole.left(whole.indexOf(text) + more);
    };
    // An entry counts as complete once its status is closed, even without its closing device tag,
    // so the second case drops nothing. In the third the folder itself is torn, which counts as
    // one. In the fourth the folder and its first child stay and only the second child is counted.
    const struct {
        const char *name;
        QByteArray bytes;
        QStringList kept; // top-level names, then "crew/" and the folder's children
        int dropped;
    } cases[] = {
        {"in the first name", cutAfter("first", 2), {}, 1},
        {"after the first status", cutAfter("</status>", 9), {QStringLiteral("first")}, 0},
        {"in the folder's fields", cutAfter("<SN>e</SN>", 4), {QStringLiteral("first")}, 1},
        {"in the second child",
         cutAfter("second inner", 3),
         {QStringLiteral("first"), QStringLiteral("crew"), QStringLiteral("crew/inner")},
         1},
    };
    const QString dir = DesktopTest::freshFolder(QStringLiteral("dl-torn"));
    const QString copies = DesktopTest::freshFolder(QStringLiteral("dl-torn-copies"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QStringLiteral("/cut.dl");
        // The cases share one file name, so the later rounds also show that an older copy is
        // overwritten by the new one.
        writeFile(path, c.bytes);
        DeviceList list;
        const auto result = DeviceListFile::load(path, &list, 1102, copies);
        EXPECT_TRUE(result.partial);
        EXPECT_EQ(result.dropped, c.dropped);
        QStringList names;
        for (const DeviceListEntry *e : list) {
            names << e->name;
            for (const DeviceListEntry *child : e->children)
                names << e->name + QLatin1Char('/') + child->name;
        }
        EXPECT_EQ(names, c.kept);
        EXPECT_EQ(result.backupPath, copies + QStringLiteral("/cut.dl.corrupt"));
        EXPECT_EQ(readFile(result.backupPath), c.bytes);
        // With a folder for copies given, nothing may be written beside the damaged file.
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".corrupt")));
        qDeleteAll(list);
    }
}

// A file past the bound is not read, and what the list held stays.
TEST(DeviceListFileTest, AFileLargerThanTheBoundIsNotRead)
{
    const QString path = DesktopTest::freshFolder(QStringLiteral("dl-huge")) + QStringLiteral("/huge.dl");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte above the bound is the smallest size that must be refused. Resizing gives the file
    // that length without writing its content.
    ASSERT_TRUE(file.resize(DeviceListFile::MaxFileSize + 1));
    file.close();
    DeviceList list;
    list << entry(QStringLiteral("stay"), QStringLiteral("1.1.1.1"));
    const auto result = DeviceListFile::load(path, &list, 1102);
    EXPECT_EQ(result.status, DeviceListFile::LoadResult::TooLarge);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0]->name, QStringLiteral("stay"));
    qDeleteAll(list);
}
