// The mnemonic file: exact bytes, round trips, damaged files, safe saving and the user merge.
#include "CollectingLog.h"
#include "MnemonicManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// A file that cannot be opened reads as empty, so comparing it with expected content fails instead
// of crashing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when every byte was accepted. The file is closed on return, so the manager under test
// sees the full content.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The owner matters: save() writes only User mnemonics and a merge removes only those. The caller
// owns the result until addMnemonic takes it.
Mnemonic *userMnemonic(const QString &name, Mnemonic::Type type, const QString &description = QString())
{
    auto *mnemonic = new Mnemonic(name, type);
    mnemonic->setOwner(Mnemonic::User);
    mnemonic->setDescription(description);
    return mnemonic;
}

// xmllint's verdict on a file: empty when it is well-formed, else what xmllint said.
QString xmllintComplaint(const QString &path)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // A missing tool counts as a complaint, so the tests fail visibly instead of passing without
    // the check.
    if (xmllint.isEmpty())
        return QStringLiteral("xmllint is not installed (scripts/install-deps.sh brings it)");
    QProcess process;
    process.start(xmllint, {QStringLiteral("--noout"), path});
    if (!process.waitForFinished(30000))
        return QStringLiteral("xmllint did not finish");
    // A crash of xmllint counts as a complaint too, not just a non-zero exit code.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAllStandardError());
    return QString();
}

// A unit root in a temporary folder, with its configuration folder made.
class MnemonicFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("root/config"))));
        // Makes the unit path of the user mnemonics file resolve inside the temporary folder, so
        // loadUserMnemonics reads what the test wrote there.
        setenv("SCADA_ROOT", QFile::encodeName(root.path()).constData(), 1);
    }
    // The environment belongs to the whole process, so the variable must not carry over into later
    // tests.
    void TearDown() override { unsetenv("SCADA_ROOT"); }

    // The unit path starts with a slash and is simply appended. QTemporaryDir::filePath would
    // refuse it as an absolute path.
    QString userFile() const { return root.path() + MnemonicManager::userMnemonicsFile(); }
    QString path(const char *name) const { return root.filePath(QString::fromLatin1(name)); }

    // The declaration order counts: the manager logs while it is being constructed and keeps a
    // pointer to the log, so the log must be built before it and destroyed after it.
    QTemporaryDir root;
    CollectingLog log;
    MnemonicManager manager{nullptr, &log};
};

// Qt's auto-formatting puts a line break before the root element.
const QByteArray goldenFile = "\n<mnemonics>\n"
                              " <m n=\"U1\" o=\"User\" t=\"Float\" d=\"\" f=\"0.1000000014901161\"/>\n"
                              " <m n=\"U2\" o=\"User\" t=\"Int\" d=\"minus &amp; five\" i=\"-5\"/>\n"
                              " <m n=\"U3\" o=\"User\" t=\"Text\" d=\"two&#10;lines\" w=\"8\" "
                              "s=\"a&lt;b&gt;&quot;c\"/>\n"
                              "</mnemonics>\n";

TEST_F(MnemonicFileTest, SaveWritesUserMnemonicsInNameOrder)
{
    // The three are added in the order U3, U2, U1, so the order in the file can only come from the
    // sorted map.
    auto *text = userMnemonic(QStringLiteral("U3"), Mnemonic::Text, QStringLiteral("two\nlines"));
    text->setValue(QStringLiteral("a<b>\"c"), 8);
    manager.addMnemonic(text);
    auto *integer = userMnemonic(QStringLiteral("U2"), Mnemonic::Int, QStringLiteral("minus & five"));
    integer->setValue(-5);
    manager.addMnemonic(integer);
    auto *real = userMnemonic(QStringLiteral("U1"), Mnemonic::Float);
    // 0.1f is not exactly 0.1; the golden file holds the float's real value to 16 decimals.
    real->setValue(0.1f);
    manager.addMnemonic(real);
    manager.setMnemonicValue(QStringLiteral("G1P"), 3.0f); // System mnemonics stay out

    ASSERT_TRUE(manager.save(path("out.xml")));
    EXPECT_EQ(readAll(path("out.xml")), goldenFile);
    EXPECT_EQ(xmllintComplaint(path("out.xml")), QString());
}

TEST_F(MnemonicFileTest, EmptyTableWritesAnEmptyRoot)
{
    ASSERT_TRUE(manager.save(path("empty.xml")));
    EXPECT_EQ(readAll(path("empty.xml")), QByteArray("\n<mnemonics/>\n"));
    EXPECT_EQ(xmllintComplaint(path("empty.xml")), QString());
    // Shows that an empty root is a complete file: loading it succeeds and leaves just the 329
    // standard mnemonics.
    MnemonicManager other;
    EXPECT_TRUE(other.load(path("empty.xml")));
    EXPECT_EQ(other.mnemonics().size(), 329);
}

TEST_F(MnemonicFileTest, RoundTripIsByteStable)
{
    // Covers both zeros, values near the float limit, a value with more digits than a float holds,
    // and both infinities.
    const float values[] = {0.0f,    -0.0f,       1013.25f,  -273.15f,  3.4e38f,
                            1.0e-3f, 123456.789f, HUGE_VALF, -HUGE_VALF};
    // The index runs on through both loops, giving F0 to F8 and then I9 to I12.
    int index = 0;
    for (float value : values) {
        auto *mnemonic =
            userMnemonic(QStringLiteral("F%1").arg(index++), Mnemonic::Float, QStringLiteral("f"));
        mnemonic->setValue(value);
        manager.addMnemonic(mnemonic);
    }
    // The smallest int is written as a subtraction because 2147483648 on its own does not fit an
    // int.
    for (int value : {0, -1, 2147483647, -2147483647 - 1}) {
        auto *mnemonic = userMnemonic(QStringLiteral("I%1").arg(index++), Mnemonic::Int);
        mnemonic->setValue(value);
        manager.addMnemonic(mnemonic);
    }
    // The name holds characters of two, three and four UTF-8 bytes. The description holds a tab
    // and a line break, which an XML reader turns into spaces in an attribute unless they are
    // written as character references.
    auto *text = userMnemonic(QStringLiteral("T\u00e9\u4e2d") + QString::fromUcs4(U"\U0001F600"),
                              Mnemonic::Text, QStringLiteral("tab\there \"quoted\" 'single' \r\n end"));
    text->setValue(QStringLiteral("<&>\u00b0C"), 256);
    manager.addMnemonic(text);

    ASSERT_TRUE(manager.save(path("first.xml")));
    EXPECT_EQ(xmllintComplaint(path("first.xml")), QString());
    MnemonicManager reread;
    ASSERT_TRUE(reread.load(path("first.xml")));
    ASSERT_TRUE(reread.save(path("second.xml")));
    // This also covers what the value comparison below cannot: -0.0f equals 0.0f there, but a sign
    // lost in reading would change the second file.
    EXPECT_EQ(readAll(path("second.xml")), readAll(path("first.xml")));

    // Walks the whole table, so the standard mnemonics, which are not in the file, are compared as
    // well.
    for (const Mnemonic *original : manager.mnemonics()) {
        const Mnemonic *copy = reread.findMnemonic(original->name());
        ASSERT_NE(copy, nullptr) << original->name().toStdString();
        EXPECT_EQ(copy->type(), original->type());
        EXPECT_EQ(copy->owner(), original->owner());
        EXPECT_EQ(copy->description(), original->description());
        if (original->type() == Mnemonic::Float)
            EXPECT_EQ(copy->floatValue(), original->floatValue()) << original->name().toStdString();
        else
            EXPECT_EQ(copy->intValue(), original->intValue()) << original->name().toStdString();
        EXPECT_EQ(copy->stringValue(), original->stringValue());
    }
}

TEST_F(MnemonicFileTest, CharactersXmlCannotCarryAreLeftOut)
{
    // The literal is split because a hex escape takes every hex digit that follows: "\x01bell"
    // would swallow the b and the e.
    auto *text = userMnemonic(QStringLiteral("U\x01"
                                             "bell"),
                              Mnemonic::Text,
                              QStringLiteral("a\x02") + QChar(0xD800) + QStringLiteral("b") + QChar(0xFFFE));
    text->setValue(QStringLiteral("\x1b[0m ok"), 12);
    manager.addMnemonic(text);
    ASSERT_TRUE(manager.save(path("odd.xml")));
    EXPECT_EQ(xmllintComplaint(path("odd.xml")), QString());

    MnemonicManager reread;
    ASSERT_TRUE(reread.load(path("odd.xml")));
    // Looked up under the shorter name, since the control character is gone from the name as well.
    const Mnemonic *read = reread.findMnemonic(QStringLiteral("Ubell"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->description(), QStringLiteral("ab"));
    EXPECT_EQ(read->stringValue(), QStringLiteral("[0m ok"));
}

TEST_F(MnemonicFileTest, LoadGivesStandardSetPlusTheFile)
{
    // This name is not in the file, so it has to disappear when load() rebuilds the table.
    manager.setMnemonicValue(QStringLiteral("created"), 5);
    ASSERT_TRUE(writeAll(path("in.xml"), "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<mnemonics>\n"
                                         " <m n=\"G1P\" o=\"User\" t=\"Int\" d=\"mine\" i=\"4\"/>\n"
                                         " <other n=\"X\"/>\n"
                                         " <m n=\"A\" t=\"Float\" f=\"2.5\"><child/></m>\n"
                                         "</mnemonics>\n"));
    EXPECT_TRUE(manager.load(path("in.xml")));
    // 329 standard mnemonics plus A. G1P replaces the standard one, so it does not raise the
    // count.
    EXPECT_EQ(manager.mnemonics().size(), 330);
    EXPECT_EQ(manager.findMnemonic(QStringLiteral("created")), nullptr);
    const Mnemonic *g1p = manager.findMnemonic(QStringLiteral("G1P"));
    EXPECT_EQ(g1p->type(), Mnemonic::Int);
    EXPECT_EQ(g1p->owner(), Mnemonic::User);
    EXPECT_EQ(g1p->intValue(), 4);
    EXPECT_EQ(manager.mnemonicValueAsFloat(QStringLiteral("A")), 2.5f);
    EXPECT_EQ(manager.findMnemonic(QStringLiteral("X")), nullptr);
    EXPECT_TRUE(log.containsLine(QStringLiteral("MnemonicManager: MnemonicsManager::load() element other")));
    // One line for each direct child of the root: two "m" and one "other". The nested child is
    // skipped together with its element and is not logged.
    EXPECT_EQ(log.matching(QStringLiteral("MnemonicsManager::load() element")).size(), 3);
}

// Files load() refuses outright: the table stays as it was.
struct RefusedCase {
    const char *name;
    const char *bytes;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the
// struct's raw bytes.
void PrintTo(const RefusedCase &c, std::ostream *out)
{
    *out << c.name;
}

class MnemonicFileRefused : public MnemonicFileTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(MnemonicFileRefused, LeavesTheTableUntouched)
{
    manager.setMnemonicValue(QStringLiteral("kept"), 1.0f);
    // The file goes to the user mnemonics path, so the same bytes test load() and then the merge.
    ASSERT_TRUE(writeAll(userFile(), GetParam().bytes));
    EXPECT_FALSE(manager.load(userFile()));
    EXPECT_EQ(manager.mnemonicValueAsFloat(QStringLiteral("kept")), 1.0f);
    // 329 standard mnemonics plus "kept", which would be lost if the table had been cleared before
    // the refusal.
    EXPECT_EQ(manager.mnemonics().size(), 330);

    manager.loadUserMnemonics();
    EXPECT_EQ(manager.mnemonics().size(), 330);
}

// The cases reach the refusal in two ways: the first two have a readable root with the wrong name,
// while in the others no root element can be read at all. BrokenRoot has the right name, but its
// attribute has no value.
INSTANTIATE_TEST_SUITE_P(MnemonicRoots, MnemonicFileRefused,
                         ::testing::Values(RefusedCase{"OtherRoot", "<mnemonic><m n=\"U\"/></mnemonic>"},
                                           RefusedCase{"UpperCaseRoot",
                                                       "<Mnemonics><m n=\"U\"/></Mnemonics>"},
                                           RefusedCase{"Empty", ""}, RefusedCase{"NotXml", "G1P=4\n"},
                                           RefusedCase{"BrokenRoot", "<mnemonics n=></mnemonics>"}));

TEST_F(MnemonicFileTest, MissingFileLoadsNothing)
{
    // load() reports the missing file as false. The merge returns nothing, so the count is the
    // only evidence that it changed nothing.
    EXPECT_FALSE(manager.load(path("absent.xml")));
    manager.loadUserMnemonics();
    EXPECT_EQ(manager.mnemonics().size(), 329);
}

// Files that go wrong after two good elements: the good ones stay, the damage is logged.
struct DamageCase {
    const char *name;
    const char *tail;
    bool thirdIsWhole; // the third element is complete before the damage
};

void PrintTo(const DamageCase &c, std::ostream *out)
{
    *out << c.name;
}

// The root is deliberately left open, so each tail decides how the file goes wrong.
const QByteArray goodStart = "<mnemonics>\n"
                             " <m n=\"U1\" o=\"User\" t=\"Float\" d=\"one\" f=\"2.5000000000000000\"/>\n"
                             " <m n=\"U2\" o=\"User\" t=\"Int\" d=\"two\" i=\"7\"/>\n";

class MnemonicFileDamaged : public MnemonicFileTest, public ::testing::WithParamInterface<DamageCase>
{
};

TEST_P(MnemonicFileDamaged, LoadKeepsWhatCameBefore)
{
    ASSERT_TRUE(writeAll(path("damaged.xml"), goodStart + GetParam().tail));
    EXPECT_FALSE(manager.load(path("damaged.xml")));
    EXPECT_EQ(manager.mnemonicValueAsFloat(QStringLiteral("U1")), 2.5f);
    EXPECT_EQ(manager.mnemonicValueAsInt(QStringLiteral("U2")), 7);
    EXPECT_EQ(manager.findMnemonic(QStringLiteral("U3")) != nullptr, GetParam().thirdIsWhole);
    // 329 standard mnemonics plus U1 and U2 make 331; a whole third element makes 332.
    EXPECT_EQ(manager.mnemonics().size(), GetParam().thirdIsWhole ? 332 : 331);
    EXPECT_EQ(log.matching(QStringLiteral("kept what came before the damage")).size(), 1);
}

TEST_P(MnemonicFileDamaged, MergeAddsWhatCameBeforeAndRemovesNothing)
{
    // The file never names U9, so a complete file would cause its removal. It has to survive
    // because the damaged part might have named it.
    auto *earlier = userMnemonic(QStringLiteral("U9"), Mnemonic::Int);
    earlier->setValue(9);
    manager.addMnemonic(earlier);
    ASSERT_TRUE(writeAll(userFile(), goodStart + GetParam().tail));
    manager.loadUserMnemonics();
    EXPECT_EQ(manager.mnemonicValueAsFloat(QStringLiteral("U1")), 2.5f);
    EXPECT_EQ(manager.mnemonicValueAsInt(QStringLiteral("U2")), 7);
    EXPECT_EQ(manager.findMnemonic(QStringLiteral("U3")) != nullptr, GetParam().thirdIsWhole);
    EXPECT_EQ(manager.mnemonicValueAsInt(QStringLiteral("U9")), 9);
    EXPECT_EQ(log.matching(QStringLiteral("kept what came before the damage")).size(), 1);
}

// NoRootEnd is the one case where U3 is finished before the error. BadUtf8InElement is cut at the
// FF byte, which leaves U3 with an open attribute. In Garbage the bytes FF FE follow good
// elements, so they do not count as a UTF-16 mark and are treated as bad UTF-8.
INSTANTIATE_TEST_SUITE_P(
    MnemonicDamage, MnemonicFileDamaged,
    ::testing::Values(DamageCase{"Truncated", " <m n=\"U3\" o=\"User\" t=\"Int\" i=\"3", false},
                      DamageCase{"NoRootEnd", " <m n=\"U3\" o=\"User\" t=\"Int\" i=\"3\"/>\n", true},
                      DamageCase{"BadAttribute", " <m n=\"U3\" o=User t=\"Int\"/>\n</mnemonics>\n", false},
                      DamageCase{"DuplicateAttribute", " <m n=\"U3\" n=\"U4\"/>\n</mnemonics>\n", false},
                      DamageCase{"BrokenChild", " <m n=\"U3\" t=\"Int\"><x></m>\n</mnemonics>\n", false},
                      DamageCase{"InvalidCharacter", " <m n=\"U3\" d=\"\x01\"/>\n</mnemonics>\n", false},
                      DamageCase{"BadUtf8InElement", " <m n=\"U3\" d=\"\xff\"/>\n</mnemonics>\n", false},
                      DamageCase{"Garbage", "\xff\xfe garbage <<<", false}));

TEST_F(MnemonicFileTest, DeclaredEncodingIsHonoured)
{
    // In Latin-1 the bytes E9 and B0 are whole characters, but as UTF-8 they are faults. The
    // declared encoding must therefore switch off the UTF-8 check, or the file would be cut inside
    // this element.
    ASSERT_TRUE(writeAll(path("latin1.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<mnemonics>\n"
                                             " <m n=\"U\xe9\" o=\"User\" t=\"Int\" d=\"\xb0"
                                             "C\" i=\"1\"/>\n"
                                             "</mnemonics>\n"));
    EXPECT_TRUE(manager.load(path("latin1.xml")));
    const Mnemonic *read = manager.findMnemonic(QStringLiteral("U\u00e9"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->description(), QStringLiteral("\u00b0"
                                                  "C"));
}

TEST_F(MnemonicFileTest, ElementWithoutANameIsSkipped)
{
    // Covers both forms of having no name: no n attribute, and an empty one.
    ASSERT_TRUE(writeAll(userFile(), "<mnemonics>\n <m t=\"Int\" i=\"1\"/>\n <m n=\"\" t=\"Int\"/>\n"
                                     " <m n=\"U1\" t=\"Int\" i=\"2\"/>\n</mnemonics>\n"));
    // Still true, because skipped elements do not count as damage.
    EXPECT_TRUE(manager.load(userFile()));
    EXPECT_EQ(manager.findMnemonic(QString()), nullptr);
    EXPECT_EQ(manager.mnemonicValueAsInt(QStringLiteral("U1")), 2);
    EXPECT_EQ(log.matching(QStringLiteral("without a name")).size(), 2);

    // Shares the log with the first manager, so the count below is 2 from load() plus 2 from the
    // merge.
    MnemonicManager merged(nullptr, &log);
    merged.loadUserMnemonics();
    EXPECT_EQ(merged.findMnemonic(QString()), nullptr);
    EXPECT_EQ(merged.mnemonicValueAsInt(QStringLiteral("U1")), 2);
    EXPECT_EQ(log.matching(QStringLiteral("without a name")).size(), 4);
}

TEST_F(MnemonicFileTest, SaveToAnUnwritablePlaceFails)
{
    // The folders do not exist and save() does not create them.
    EXPECT_FALSE(manager.save(path("no/such/folder/out.xml")));
    EXPECT_EQ(log.matching(QStringLiteral("save() cannot write")).size(), 1);
}

TEST_F(MnemonicFileTest, FailedWriteLeavesTheOldFile)
{
    ASSERT_TRUE(writeAll(userFile(), goldenFile));
    // Names run from U000 to U199. The resulting file is far larger than the 64 bytes the child is
    // allowed to write.
    for (int i = 0; i < 200; ++i)
        manager.addMnemonic(userMnemonic(QStringLiteral("U%1").arg(i, 3, 10, QLatin1Char('0')), Mnemonic::Int,
                                         QStringLiteral("a user mnemonic with a long description")));

    // A child whose files may not grow past 64 bytes: its save must fail and change nothing.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills the process that exceeds the limit. When it is ignored, the
        // write returns an error and save() can report it.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips destructors, so the child does not delete the temporary folder the parent
        // still needs. The code 3 tells a save that returned false from one that succeeded.
        _exit(manager.save(userFile()) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checked before the exit code, which has a meaning only when the child was not ended by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(readAll(userFile()), goldenFile);
    // The folder may hold only the old file, so a temporary file left behind by the failed save is
    // caught as well.
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("root/config"))).entryList(QDir::Files),
              QStringList{QStringLiteral("user-mnemonics.xml")});
}

TEST_F(MnemonicFileTest, KilledSaveNeverLeavesAPartialFile)
{
    for (int i = 0; i < 300; ++i)
        manager.addMnemonic(userMnemonic(QStringLiteral("U%1").arg(i, 3, 10, QLatin1Char('0')),
                                         Mnemonic::Float,
                                         QStringLiteral("a user mnemonic with a long description")));
    // A save that nobody interrupts gives the bytes to compare with. The child writes the same
    // table, so every complete save is identical.
    ASSERT_TRUE(manager.save(path("expected.xml")));
    const QByteArray expected = readAll(path("expected.xml"));

    // The child saves over and over and reports each save on a pipe; it is killed in the
    // middle of one, after a few complete ones.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        for (;;) {
            // The report goes out only after save() has returned, so each byte stands for one
            // complete file. A failed save or report ends the child.
            if (!manager.save(userFile()) || write(report[1], "s", 1) != 1)
                _exit(3);
        }
    }
    // The parent must drop its copy of the write end. Otherwise, if the child died early, read()
    // would wait forever instead of returning 0.
    close(report[1]);
    char byte;
    // Five reports mean that the file exists in full before the kill.
    for (int saves = 0; saves < 5; ++saves)
        ASSERT_EQ(read(report[0], &byte, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so nothing can change the file while it is compared.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(report[0]);
    EXPECT_EQ(readAll(userFile()), expected);
}

// Adds nothing to the fixture; it gives the merge tests a suite name of their own.
class MnemonicUserMerge : public MnemonicFileTest
{
};

TEST_F(MnemonicUserMerge, AddsNewNamesAndDropsUserNamesTheFileNoLongerHolds)
{
    ASSERT_TRUE(writeAll(userFile(),
                         "<mnemonics>\n <m n=\"U1\" o=\"User\" t=\"Float\" d=\"first\" f=\"2.5\"/>\n"
                         " <m n=\"U2\" o=\"User\" t=\"Int\"/>\n</mnemonics>\n"));
    // mnemonicChanged has three overloads, and the signature in the SIGNAL text selects the one to
    // watch.
    QSignalSpy floats(&manager, SIGNAL(mnemonicChanged(QString, float)));
    QSignalSpy ints(&manager, SIGNAL(mnemonicChanged(QString, int)));
    manager.loadUserMnemonics();
    EXPECT_EQ(manager.mnemonics().size(), 331);
    EXPECT_EQ(manager.mnemonicValueAsFloat(QStringLiteral("U1")), 2.5f);
    EXPECT_EQ(manager.findMnemonic(QStringLiteral("U1"))->description(), QStringLiteral("first"));
    EXPECT_EQ(manager.getMnemonicType(QStringLiteral("U2")), Mnemonic::Int);
    EXPECT_EQ(manager.findMnemonic(QStringLiteral("U2"))->owner(), Mnemonic::User);

    // From here the live value 9 differs from the 2.5 in the file, which shows later that a merge
    // keeps the live one.
    manager.setMnemonicValue(QStringLiteral("U1"), 9.0f);
    // A mnemonic created by setting a value is not in the file either, yet it must stay, as only
    // User mnemonics are dropped.
    manager.setMnemonicValue(QStringLiteral("Hcreated"), 1);
    // The two calls above emitted signals, so the spies are emptied to count only those of the
    // second merge.
    floats.clear();
    ints.clear();
    ASSERT_TRUE(writeAll(userFile(),
                         "<mnemonics>\n <m n=\"U1\" o=\"User\" t=\"Float\" d=\"renamed\" f=\"2.5\"/>\n"
                         "</mnemonics>\n"));
    manager.loadUserMnemonics();
    EXPECT_EQ(manager.findMnemonic(QStringLiteral("U2")), nullptr);
    EXPECT_EQ(manager.mnemonicValueAsFloat(QStringLiteral("U1")), 9.0f);
    EXPECT_EQ(manager.findMnemonic(QStringLiteral("U1"))->description(), QStringLiteral("renamed"));
    EXPECT_NE(manager.findMnemonic(QStringLiteral("Hcreated")), nullptr);
    // 329 standard mnemonics plus U1 and Hcreated; U2 is gone.
    EXPECT_EQ(manager.mnemonics().size(), 331);
    EXPECT_EQ(floats.count() + ints.count(), 0);
}

TEST_F(MnemonicUserMerge, StandardMnemonicTakesTheFilesTypeButStaysSystem)
{
    manager.setMnemonicValue(QStringLiteral("G1P"), 5.5f);
    manager.setMnemonicValue(QStringLiteral("G2P"), 6.5f);
    ASSERT_TRUE(writeAll(userFile(),
                         "<mnemonics>\n <m n=\"G1P\" o=\"User\" t=\"Int\" d=\"my pressure\" i=\"3\"/>\n"
                         " <m n=\"G2P\" o=\"User\" t=\"Float\" d=\"Gauge 2 pressure\" f=\"1\"/>\n"
                         "</mnemonics>\n"));
    manager.loadUserMnemonics();
    const Mnemonic *g1p = manager.findMnemonic(QStringLiteral("G1P"));
    EXPECT_EQ(g1p->type(), Mnemonic::Int);
    // Neither the old 5.5 nor the file's 3: changing the type resets the value.
    EXPECT_EQ(g1p->intValue(), 0);
    EXPECT_EQ(g1p->description(), QStringLiteral("my pressure"));
    EXPECT_EQ(g1p->owner(), Mnemonic::System);
    // With the same type the live reading stays, although the file says 1.
    EXPECT_EQ(manager.mnemonicValueAsFloat(QStringLiteral("G2P")), 6.5f);

    ASSERT_TRUE(manager.save(path("saved.xml")));
    // The merge did not take the file's owner, so G1P is still a System mnemonic and save() leaves
    // it out.
    EXPECT_EQ(readAll(path("saved.xml")), QByteArray("\n<mnemonics/>\n"));
}

TEST_F(MnemonicUserMerge, LaterElementOfTheSameNewNameWins)
{
    // The two elements differ in type and value, so the checks can tell a full replacement from a
    // merge of the second into the first.
    ASSERT_TRUE(writeAll(userFile(), "<mnemonics>\n <m n=\"U\" t=\"Int\" i=\"1\"/>\n"
                                     " <m n=\"U\" t=\"Text\" w=\"5\" s=\"last\"/>\n</mnemonics>\n"));
    manager.loadUserMnemonics();
    EXPECT_EQ(manager.getMnemonicType(QStringLiteral("U")), Mnemonic::Text);
    EXPECT_EQ(manager.mnemonicValueAsString(QStringLiteral("U")), QStringLiteral("last"));
    // 329 standard mnemonics plus one U, although the file names it twice.
    EXPECT_EQ(manager.mnemonics().size(), 330);
}

TEST_F(MnemonicUserMerge, WhatTheUnitMergedSavesBackTheSame)
{
    ASSERT_TRUE(writeAll(userFile(), goldenFile));
    // The names are new to the table, so they enter with the file's values and owner, and all of
    // it has to come back byte for byte.
    manager.loadUserMnemonics();
    ASSERT_TRUE(manager.save(userFile()));
    EXPECT_EQ(readAll(userFile()), goldenFile);
}

} // namespace
