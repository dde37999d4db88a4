// Storage locations: day-folder names, folders made under the unit root, and the storage
// section of the configuration read and written back.
#include "StorageManager.h"

#include "Clock.h"
#include "LogSink.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdlib>
#include <functional>

namespace
{

// Keeps what the manager logs as "label: text" in order of arrival, so that a test can count the
// lines and print them when it fails.
class Lines : public LogSink
{
public:
    void log(const QString &label, const QString &text) override
    {
        lines << label + QStringLiteral(": ") + text;
    }
    QStringList lines;
};

// Each test builds its own StorageManager in its body, after SetUp has pointed SCADA_ROOT at a
// fresh temporary folder. That order matters because the constructor already creates folders. The
// manager hands out machine paths such as /root/data/..., while the folders themselves appear
// below the temporary root.
class StorageManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        setenv("SCADA_ROOT", QFile::encodeName(root.path()).constData(), 1);
    }
    // The environment belongs to the whole process, so the variable is taken back before another
    // test can see a path that is about to be deleted.
    void TearDown() override { unsetenv("SCADA_ROOT"); }

    // The returned function reads the field when it is called, not when it is made, so a test can
    // change job under a living manager. It holds this, so it must not be used after the fixture
    // is gone.
    StorageManager::JobName jobName()
    {
        return [this] { return job; };
    }

    // Takes a machine path with its leading slash and puts the temporary root in front:
    // /mmc/Default is looked up as <temporary root>/mmc/Default.
    bool isFolder(const QString &unitPath) const { return QFileInfo(root.path() + unitPath).isDir(); }

    QTemporaryDir root;
    QString job = QStringLiteral("Default");
    // Time stands at 10:00 on 5 March 2024 until a test moves it, which makes the expected
    // 2024-03-05 folders independent of the real date.
    ManualClock clock{QDateTime(QDate(2024, 3, 5), QTime(10, 0))};
    Lines log;
};

// ---- Day folders --------------------------------------------------------------------------

struct FolderCase {
    // Serves both as the printed value and as the last part of the test's name.
    const char *name;
    // Takes the manager as const: asking for a prefix creates folders on disk but goes through
    // const methods.
    std::function<QString(const StorageManager &)> call;
    // The expected machine path, closing slash included and without the temporary root.
    const char *folder;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of FolderCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FolderCase &c, std::ostream *out)
{
    *out << c.name;
}

class StorageManagerDayFolders : public StorageManagerTest, public ::testing::WithParamInterface<FolderCase>
{
};

// The returned path must match to the last character and the folder must exist once the call
// returns. The second call covers the case where the folder is already there.
TEST_P(StorageManagerDayFolders, NamesAndCreatesTheFolder)
{
    const FolderCase &c = GetParam();
    StorageManager storage(jobName(), clock, &log);
    const QString folder = c.call(storage);
    EXPECT_EQ(folder, QLatin1String(c.folder));
    EXPECT_TRUE(isFolder(folder)) << "not created under the unit root: " << c.folder;
    // Asking again for an existing folder gives the same path.
    EXPECT_EQ(c.call(storage), folder);
}

// The separators are part of the folder names and differ by kind: a gauge gives slt1_adr12 with an
// underscore, a gauge card slt2-adr0 with a hyphen. For a gauge card, address -1 drops the address
// part while 0 keeps it; a Tarvix sensor keeps even a negative one, so -2 gives slt3-adr-2.
// Diagnostics has no day level. The last argument builds the test names, which must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, StorageManagerDayFolders,
    ::testing::Values(
        FolderCase{"GaugeUnderscore", [](const StorageManager &s) { return s.filePrefixForGauge(1, 12); },
                   "/root/data/Default/gauges/2024-03-05/slt1_adr12/"},
        FolderCase{"GaugeCardNoAddress",
                   [](const StorageManager &s) { return s.filePrefixForGaugeCard(2, -1); },
                   "/root/data/Default/gaugecards/2024-03-05/slt2/"},
        FolderCase{"GaugeCardAddressZero",
                   [](const StorageManager &s) { return s.filePrefixForGaugeCard(2, 0); },
                   "/root/data/Default/gaugecards/2024-03-05/slt2-adr0/"},
        FolderCase{"InputCard", [](const StorageManager &s) { return s.filePrefixForInputCard(4); },
                   "/root/data/Default/inputs/2024-03-05/slt4/"},
        FolderCase{"RelayCard", [](const StorageManager &s) { return s.filePrefixForRelayCard(5); },
                   "/root/data/Default/relays/2024-03-05/slt5/"},
        FolderCase{"TarvixCard", [](const StorageManager &s) { return s.filePrefixForTarvixCard(9); },
                   "/root/data/Default/tarvix/2024-03-05/slt9/"},
        FolderCase{"TarvixSensorHyphen",
                   [](const StorageManager &s) { return s.filePrefixForTarvixSensor(3, 7); },
                   "/root/data/Default/tarvix/2024-03-05/slt3-adr7/"},
        FolderCase{"TarvixSensorNegative",
                   [](const StorageManager &s) { return s.filePrefixForTarvixSensor(3, -2); },
                   "/root/data/Default/tarvix/2024-03-05/slt3-adr-2/"},
        FolderCase{"WirelessCard", [](const StorageManager &s) { return s.filePrefixForWirelessCard(20); },
                   "/root/data/Default/wireless/2024-03-05/slt20/"},
        FolderCase{"MorningstarCard",
                   [](const StorageManager &s) { return s.filePrefixForMorningstarRD1Card(6); },
                   "/root/data/Default/chargewatch/2024-03-05/slt6/"},
        FolderCase{"Diagnostics", [](const StorageManager &s) { return s.filePrefixForDiagnostics(); },
                   "/root/data/Default/diagnostics/"},
        FolderCase{"System", [](const StorageManager &s) { return s.filePrefixForSystem(); },
                   "/root/data/Default/system/2024-03-05/"}),
    [](const ::testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.name); });

TEST_F(StorageManagerTest, DayAndJobAreTakenAtEveryCall)
{
    StorageManager storage(jobName(), clock, &log);
    const QString diagnostics = storage.filePrefixForDiagnostics();
    // One second before midnight still belongs to the 5th; the step that follows carries the clock
    // into the 6th, and the same manager must then name the new day.
    clock.setNow(QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59)));
    EXPECT_EQ(storage.filePrefixForSystem(), QStringLiteral("/root/data/Default/system/2024-03-05/"));
    clock.advance(1000);
    EXPECT_EQ(storage.filePrefixForSystem(), QStringLiteral("/root/data/Default/system/2024-03-06/"));
    EXPECT_EQ(storage.filePrefixForDiagnostics(), diagnostics); // no date level
    EXPECT_TRUE(isFolder(QStringLiteral("/root/data/Default/system/2024-03-06")));

    // No new manager is made: the changed job name has to show in the very next path, together
    // with the day reached above.
    job = QStringLiteral("Well7");
    EXPECT_EQ(storage.filePrefixForGauge(0, 1),
              QStringLiteral("/root/data/Well7/gauges/2024-03-06/slt0_adr1/"));
}

TEST_F(StorageManagerTest, KeywordsInWalkOrder)
{
    // The comparison covers the order as well as the words. The diagnostics folder is not in this
    // list, which is why other tests name it separately.
    EXPECT_EQ(StorageManager::keywordList(), QStringList({"gauges", "gaugecards", "relays", "chargewatch",
                                                          "inputs", "tarvix", "wireless", "system"}));
}

// The constructor alone does this work, with no load or prefix call. The updates folder lies
// directly under /root/data, outside the job, and is expected there and not on the card.
TEST_F(StorageManagerTest, ConstructionCreatesTheJobTreeOnBothRoots)
{
    StorageManager storage(jobName(), clock, &log);
    EXPECT_TRUE(isFolder(QStringLiteral("/root/data/updates")));
    for (const QString &keyword : StorageManager::keywordList()) {
        EXPECT_TRUE(isFolder(QStringLiteral("/root/data/Default/") + keyword)) << keyword.toStdString();
        EXPECT_TRUE(isFolder(QStringLiteral("/mmc/Default/") + keyword)) << keyword.toStdString();
    }
    EXPECT_TRUE(isFolder(QStringLiteral("/root/data/Default/diagnostics")));
    EXPECT_TRUE(isFolder(QStringLiteral("/mmc/Default/diagnostics")));
    // Nothing outside the unit root: the folders are made at machine paths only.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("mmc"), QStringLiteral("root")}));
}

// ---- The configuration section ----------------------------------------------------------------

// Reads the section from a document and returns load's result; the reader is left on the
// section's end element.
bool loadSection(StorageManager &storage, const QByteArray &document, const QString &name)
{
    QXmlStreamReader reader(document);
    // Moves past the root element to the first element inside it. If the document has none or
    // breaks off before it, the loop ends with the reader at its end and load is still called.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() != QLatin1String("root"))
            break;
    }
    const bool loaded = storage.load(reader, name);
    // The position is checked after a successful load alone, since a refused or broken section may
    // leave the reader elsewhere. Stopping on the section's own end element lets a caller go on
    // with the next section.
    if (loaded) {
        EXPECT_TRUE(reader.isEndElement() && reader.name() == name);
    }
    return loaded;
}

// Wraps the section in a root element so that the bytes can be fed straight back to loadSection.
// No XML declaration is written, which keeps the expected text short enough to compare byte for
// byte.
QByteArray savedSection(const StorageManager &storage, const QString &name)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.writeStartElement(QStringLiteral("root"));
    EXPECT_TRUE(storage.save(writer, name));
    writer.writeEndElement();
    return bytes;
}

// The /wrong value has the right element name but sits one level too deep, inside extra, so
// matching by name at any depth would pick it up. The systemID element lies after the section and
// must stay unread.
TEST_F(StorageManagerTest, LoadReadsBothRootsAndSkipsOtherChildren)
{
    StorageManager storage(jobName(), clock, &log);
    ASSERT_TRUE(
        loadSection(storage,
                    "<root><StorageManager><extra><cardStorageLocation>/wrong</cardStorageLocation></extra>"
                    "<internalStorageLocation>/data/int</internalStorageLocation>"
                    "<other/><cardStorageLocation>/card2</cardStorageLocation></StorageManager>"
                    "<systemID>3</systemID></root>",
                    QStringLiteral("StorageManager")));
    EXPECT_EQ(storage.internalStorageLocation(), QStringLiteral("/data/int"));
    EXPECT_EQ(storage.cardStorageLocation(), QStringLiteral("/card2"));
    // Day folders follow the configured internal root, still under the unit root.
    EXPECT_EQ(storage.filePrefixForGauge(1, 2),
              QStringLiteral("/data/int/Default/gauges/2024-03-05/slt1_adr2/"));
    EXPECT_TRUE(isFolder(QStringLiteral("/data/int/Default/gauges/2024-03-05/slt1_adr2")));
}

// The element differs from the requested name only in its first letter, so the match is
// case-sensitive. The refused value /x must leave the default root in place.
TEST_F(StorageManagerTest, LoadRefusesAnotherElement)
{
    StorageManager storage(jobName(), clock, &log);
    EXPECT_FALSE(loadSection(storage,
                             "<root><storageManager><internalStorageLocation>/x</internalStorageLocation>"
                             "</storageManager></root>",
                             QStringLiteral("StorageManager")));
    EXPECT_EQ(storage.internalStorageLocation(), QStringLiteral("/root/data"));
}

// One value is relative; the other starts with a slash but climbs out through "..". Both are
// dropped and the load still succeeds. The two log lines are the whole log of this manager,
// construction included.
TEST_F(StorageManagerTest, LoadKeepsTheDefaultForARootThatIsNotAnAbsoluteFolder)
{
    StorageManager storage(jobName(), clock, &log);
    ASSERT_TRUE(loadSection(storage,
                            "<root><StorageManager><internalStorageLocation>data</internalStorageLocation>"
                            "<cardStorageLocation>/mmc/../etc</cardStorageLocation></StorageManager></root>",
                            QStringLiteral("StorageManager")));
    EXPECT_EQ(storage.internalStorageLocation(), QStringLiteral("/root/data"));
    EXPECT_EQ(storage.cardStorageLocation(), QStringLiteral("/mmc"));
    EXPECT_EQ(log.lines.size(), 2) << log.lines.join('\n').toStdString();
}

TEST_F(StorageManagerTest, BrokenXmlInsideTheSectionIsAFailedLoad)
{
    StorageManager storage(jobName(), clock, &log);
    // The text breaks off within a closing tag, after the value /a has already been read, so
    // having a value is not enough for success.
    EXPECT_FALSE(loadSection(storage, "<root><StorageManager><internalStorageLocation>/a</internalStorage",
                             QStringLiteral("StorageManager")));
}

TEST_F(StorageManagerTest, DefaultRootsWriteNothing)
{
    StorageManager storage(jobName(), clock, &log);
    // An element with no content is written in its short form, so <root/> shows that save added no
    // section at all and still returned true.
    EXPECT_EQ(savedSection(storage, QStringLiteral("StorageManager")), QByteArray("<root/>"));
}

// Only the card root differs from its default, so it alone is written; the internal root is absent
// from the text and comes back as /root/data. Saving the second manager must give the same bytes
// again.
TEST_F(StorageManagerTest, ConfiguredRootsSurviveASaveAndTheNextLoad)
{
    StorageManager first(jobName(), clock, &log);
    ASSERT_TRUE(loadSection(first,
                            "<root><StorageManager><cardStorageLocation>/card2</cardStorageLocation>"
                            "</StorageManager></root>",
                            QStringLiteral("StorageManager")));
    const QByteArray saved = savedSection(first, QStringLiteral("StorageManager"));
    EXPECT_EQ(saved, QByteArray("<root><StorageManager><cardStorageLocation>/card2</cardStorageLocation>"
                                "</StorageManager></root>"));

    StorageManager second(jobName(), clock, &log);
    ASSERT_TRUE(loadSection(second, saved, QStringLiteral("StorageManager")));
    EXPECT_EQ(second.cardStorageLocation(), QStringLiteral("/card2"));
    EXPECT_EQ(second.internalStorageLocation(), QStringLiteral("/root/data"));
    EXPECT_EQ(savedSection(second, QStringLiteral("StorageManager")), saved);

    // After the roots are known the job tree can be made on them as well.
    second.createJobFolders();
    // The constructor ran before load and made its folders on the default roots, so /card2 gets
    // its tree from the explicit call.
    EXPECT_TRUE(isFolder(QStringLiteral("/card2/Default/gauges")));
}

} // namespace
