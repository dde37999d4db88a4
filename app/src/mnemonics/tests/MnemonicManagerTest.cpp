// The mnemonic table: name order, typed setting and reading, signals, definition, the PC list.
#include "MnemonicManager.h"
#include "CollectingLog.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSignalSpy>

#include <cstring>
#include <ostream>

namespace
{

using FloatSignal = void (MnemonicManager::*)(const QString &, float);
using IntSignal = void (MnemonicManager::*)(const QString &, int);
using TextSignal = void (MnemonicManager::*)(const QString &, const QString &, int);

// The signal has three overloads under one name, so its bare address is ambiguous. Each typed
// constant selects one overload for QSignalSpy and for connect.
const FloatSignal floatSignal = &MnemonicManager::mnemonicChanged;
const IntSignal intSignal = &MnemonicManager::mnemonicChanged;
const TextSignal textSignal = &MnemonicManager::mnemonicChanged;

class MnemonicManagerTest : public ::testing::Test
{
protected:
    // The log must be declared before the manager. The manager receives its address during
    // construction and already writes a line there for each standard mnemonic, and members are
    // destroyed in reverse order, so the log outlives the manager.
    CollectingLog log;
    MnemonicManager manager{nullptr, &log};
};

TEST_F(MnemonicManagerTest, NamesAreOrderedByUtf16CodeUnits)
{
    // The standard set is dropped so that keys() can be compared as a whole list.
    manager.clear();
    // U+10000 is the pair D800 DC00 and so sorts before U+E000, unlike by code point.
    const QString supplementary = QString::fromUcs4(U"\U00010000");
    const QString privateUse = QString(QChar(0xE000));
    for (const QString &name :
         {QStringLiteral("a"), privateUse, QStringLiteral("G1P"), supplementary, QStringLiteral("Z"),
          QStringLiteral("G10P"), QString(QChar(0xE9)), QStringLiteral("B")})
        manager.setMnemonicValue(name, 1);

    // G10P precedes G1P because the third unit decides: '0' is 0x30 and 'P' is 0x50. The last
    // three follow the same rule with 00E9, D800 and E000.
    const QStringList expected{
        QStringLiteral("B"), QStringLiteral("G10P"), QStringLiteral("G1P"), QStringLiteral("Z"),
        QStringLiteral("a"), QString(QChar(0xE9)),   supplementary,         privateUse};
    EXPECT_EQ(manager.mnemonics().keys(), expected);

    QByteArray names, descriptions, types;
    manager.buildMnemonicList(names, descriptions, types);
    // The names are encoded as UTF-8 but stay in UTF-16 order. Sorting the encoded bytes would
    // swap the last two, since U+10000 starts with F0 and U+E000 with EE.
    QByteArray expectedNames;
    for (const QString &name : expected)
        expectedNames.append(name.toUtf8()).append('\0');
    EXPECT_EQ(names, expectedNames);
}

TEST_F(MnemonicManagerTest, NewNameIsCreatedWithTheSettersType)
{
    QSignalSpy floats(&manager, floatSignal);
    // NEWF is not a standard name, so this call has to create the entry before it can store the
    // value. 1.5f is exact in binary, which permits the equality checks below.
    manager.setMnemonicValue(QStringLiteral("NEWF"), 1.5f);
    const Mnemonic *created = manager.findMnemonic(QStringLiteral("NEWF"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->type(), Mnemonic::Float);
    EXPECT_EQ(created->floatValue(), 1.5f);
    EXPECT_EQ(created->owner(), Mnemonic::System);
    EXPECT_TRUE(created->description().isEmpty());
    EXPECT_TRUE(log.containsLine(QStringLiteral("MnemonicManager: NEW MNEMONIC NEWF")));
    // Creating the name and storing its first value together send one signal, not two.
    ASSERT_EQ(floats.count(), 1);
    EXPECT_EQ(floats.at(0).at(0).toString(), QStringLiteral("NEWF"));
    EXPECT_EQ(floats.at(0).at(1).toFloat(), 1.5f);

    manager.setMnemonicValue(QStringLiteral("NEWI"), 3);
    manager.setMnemonicValue(QStringLiteral("NEWT"), QStringLiteral("t"), 4);
    EXPECT_EQ(manager.getMnemonicType(QStringLiteral("NEWI")), Mnemonic::Int);
    EXPECT_EQ(manager.getMnemonicType(QStringLiteral("NEWT")), Mnemonic::Text);
    // The table's construction logged lines too, but standard names begin with G, L or S, so the
    // three matches are NEWF, NEWI and NEWT.
    EXPECT_EQ(log.matching(QStringLiteral("NEW MNEMONIC NEW")).size(), 3);
    // Setting an existing name again creates nothing.
    manager.setMnemonicValue(QStringLiteral("NEWI"), 4);
    EXPECT_EQ(log.matching(QStringLiteral("NEW MNEMONIC NEWI")).size(), 1);
}

// A value of each kind set on a standard mnemonic of each type: stored only when the
// kinds match, and the signal of the setter's kind goes out with the given value always.
enum class Kind { Float, Int, Text };

struct SetCase {
    const char *name; // a standard mnemonic of the type under test
    // Selects the setValue overload that the test calls, independently of the mnemonic's own type.
    Kind kind;
    // True only where the kind equals the mnemonic's type. When false, the value must still read
    // as zero or empty afterwards.
    bool stored;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of SetCase.
// A failing case then prints as, say, "G1P<-int" instead of raw bytes.
void PrintTo(const SetCase &c, std::ostream *out)
{
    // Indexed by the numeric value of Kind, so the order must follow the enumerators.
    static const char *const kinds[] = {"float", "int", "text"};
    *out << c.name << "<-" << kinds[int(c.kind)];
}

class MnemonicManagerSet : public MnemonicManagerTest, public ::testing::WithParamInterface<SetCase>
{
};

TEST_P(MnemonicManagerSet, StoresMatchingKindsAndAlwaysSignals)
{
    const SetCase c = GetParam();
    const QString name = QString::fromLatin1(c.name);
    // Kept for the check at the end that a setter of the wrong kind does not change the type of an
    // existing mnemonic.
    const int typeBefore = manager.getMnemonicType(name);
    QSignalSpy floats(&manager, floatSignal);
    QSignalSpy ints(&manager, intSignal);
    QSignalSpy texts(&manager, textSignal);

    switch (c.kind) {
    case Kind::Float:
        manager.setMnemonicValue(name, 2.0f);
        // Standard mnemonics start with a zero value word, and a refused store leaves it alone, so
        // the read gives 0.0f even on an Int or Text mnemonic.
        EXPECT_EQ(manager.mnemonicValueAsFloat(name), c.stored ? 2.0f : 0.0f);
        ASSERT_EQ(floats.count(), 1);
        EXPECT_EQ(floats.at(0).at(1).toFloat(), 2.0f);
        break;
    case Kind::Int:
        manager.setMnemonicValue(name, -42);
        EXPECT_EQ(manager.mnemonicValueAsInt(name), c.stored ? -42 : 0);
        ASSERT_EQ(ints.count(), 1);
        EXPECT_EQ(ints.at(0).at(1).toInt(), -42);
        break;
    case Kind::Text:
        manager.setMnemonicValue(name, QStringLiteral("GX-12"), 16);
        EXPECT_EQ(manager.mnemonicValueAsString(name), c.stored ? QStringLiteral("GX-12") : QString());
        // The width of a text sits in the same value word that integers use, so a stored text with
        // width 16 reads as the integer 16.
        EXPECT_EQ(manager.mnemonicValueAsInt(name), c.stored ? 16 : 0);
        ASSERT_EQ(texts.count(), 1);
        EXPECT_EQ(texts.at(0).at(1).toString(), QStringLiteral("GX-12"));
        EXPECT_EQ(texts.at(0).at(2).toInt(), 16);
        break;
    }
    // With the single signal asserted in the switch, a total of one proves that the other two
    // overloads stayed silent.
    EXPECT_EQ(floats.count() + ints.count() + texts.count(), 1);
    // The overloads differ in their later arguments but share the name as the first, so whichever
    // spy recorded something can be checked the same way.
    for (const QSignalSpy *spy : {&floats, &ints, &texts}) {
        if (spy->count()) {
            EXPECT_EQ(spy->at(0).at(0).toString(), name);
        }
    }
    EXPECT_EQ(manager.getMnemonicType(name), typeBefore);
    // The closing " : " ends the name, so longer names with the same beginning do not match. The
    // one line found dates from the construction of the table, which shows that the setter created
    // nothing.
    EXPECT_EQ(log.matching(QStringLiteral("NEW MNEMONIC ") + name + QStringLiteral(" : ")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    MnemonicKinds, MnemonicManagerSet,
    ::testing::Values(SetCase{"G1P", Kind::Float, true}, SetCase{"G1P", Kind::Int, false},
                      SetCase{"G1P", Kind::Text, false}, SetCase{"G1time", Kind::Float, false},
                      SetCase{"G1time", Kind::Int, true}, SetCase{"G1time", Kind::Text, false},
                      SetCase{"G1name", Kind::Float, false}, SetCase{"G1name", Kind::Int, false},
                      SetCase{"G1name", Kind::Text, true}));

TEST_F(MnemonicManagerTest, SignalGoesOutAfterTheValueIsStoredAndBeforeReturn)
{
    float seen = -1.0f;
    int calls = 0;
    // A functor connected without a context object is called directly inside the emit. It reads
    // the value back through the manager rather than from its argument, so a signal sent before
    // the store would leave 0.0f in seen. No event loop runs here, so a call count of one also
    // proves that delivery finished before the setter returned.
    QObject::connect(&manager, floatSignal, [&](const QString &name, float) {
        seen = manager.mnemonicValueAsFloat(name);
        ++calls;
    });
    manager.setMnemonicValue(QStringLiteral("G3P"), 1013.25f);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, 1013.25f);
}

TEST_F(MnemonicManagerTest, FloatOfAnIntIsItsBitPattern)
{
    // The integer 1 is the word 0x00000001, which as a float is a denormal of about 1.4e-45. A
    // numeric conversion would give 1.0f and fail both checks below.
    manager.setMnemonicValue(QStringLiteral("G1time"), 1);
    const float value = manager.mnemonicValueAsFloat(QStringLiteral("G1time"));
    qint32 word;
    std::memcpy(&word, &value, sizeof word);
    EXPECT_EQ(word, 1);
    EXPECT_NE(value, 1.0f);
}

TEST_F(MnemonicManagerTest, UnknownNamesNeverFail)
{
    // The standard gauges end at 50, so this is the first name past the range.
    const QString name = QStringLiteral("G51P");
    EXPECT_EQ(manager.getMnemonicType(name), -1);
    EXPECT_EQ(manager.mnemonicValueAsFloat(name), 0.0f);
    EXPECT_EQ(manager.mnemonicValueAsInt(name), 0);
    EXPECT_TRUE(manager.mnemonicValueAsString(name).isEmpty());
    EXPECT_EQ(manager.findMnemonic(name), nullptr);
    // Checked last so that it covers the reads above: looking up an unknown name must not add it,
    // unlike setting it.
    EXPECT_FALSE(manager.mnemonics().contains(name));
}

TEST_F(MnemonicManagerTest, DefineKeepsTypeAndValueAndSignalsNothing)
{
    QSignalSpy floats(&manager, floatSignal);
    QSignalSpy ints(&manager, intSignal);
    QSignalSpy texts(&manager, textSignal);
    manager.setMnemonicValue(QStringLiteral("G2P"), 7.5f);
    // The store of 7.5f has just sent a float signal. Dropping it means the total at the end
    // counts only what defineMnemonic sends.
    floats.clear();

    // For a name already in the table only the description is taken over. The Int passed here is
    // ignored, because changing the type would lose the stored 7.5f.
    EXPECT_TRUE(manager.defineMnemonic(QStringLiteral("G2P"), QStringLiteral("Other"), Mnemonic::Int));
    const Mnemonic *kept = manager.findMnemonic(QStringLiteral("G2P"));
    EXPECT_EQ(kept->type(), Mnemonic::Float);
    EXPECT_EQ(kept->floatValue(), 7.5f);
    EXPECT_EQ(kept->description(), QStringLiteral("Other"));

    EXPECT_TRUE(manager.defineMnemonic(QStringLiteral("Xnew"), QStringLiteral("A new one"), Mnemonic::Text));
    EXPECT_EQ(manager.getMnemonicType(QStringLiteral("Xnew")), Mnemonic::Text);
    EXPECT_TRUE(log.containsLine(QStringLiteral("MnemonicManager: NEW MNEMONIC Xnew : A new one")));
    EXPECT_EQ(floats.count() + ints.count() + texts.count(), 0);
}

TEST_F(MnemonicManagerTest, AddReplacesAndRemoveTakesOnlyUserMnemonics)
{
    // The test deletes neither this object nor its replacement; both are handed over to the
    // manager.
    auto *user = new Mnemonic(QStringLiteral("U1"), Mnemonic::Int);
    user->setOwner(Mnemonic::User);
    manager.addMnemonic(user);
    manager.addMnemonic(user); // filing the same object again keeps it
    EXPECT_EQ(manager.findMnemonic(QStringLiteral("U1")), user);

    auto *replacement = new Mnemonic(QStringLiteral("U1"), Mnemonic::Float);
    replacement->setOwner(Mnemonic::User);
    manager.addMnemonic(replacement);
    EXPECT_EQ(manager.findMnemonic(QStringLiteral("U1")), replacement);

    // Taken while U1 is still in the table, so it is 330: the 329 standard mnemonics and U1. The
    // last check therefore expects one less.
    const int size = manager.mnemonics().size();
    manager.removeMnemonic(manager.findMnemonic(QStringLiteral("G1P")));
    EXPECT_EQ(manager.mnemonics().size(), size);
    EXPECT_NE(manager.findMnemonic(QStringLiteral("G1P")), nullptr);

    // A User-owned look-alike cannot take a System mnemonic out either.
    Mnemonic lookalike(QStringLiteral("G1P"), Mnemonic::Float);
    lookalike.setOwner(Mnemonic::User);
    // The table's own entry decides, not the object passed in. Trusting the argument's owner and
    // name would drop the System-owned G1P.
    manager.removeMnemonic(&lookalike);
    EXPECT_NE(manager.findMnemonic(QStringLiteral("G1P")), nullptr);

    // The pointer is not dereferenced after this call; only the lookup by name and the size are
    // checked.
    manager.removeMnemonic(replacement);
    EXPECT_EQ(manager.findMnemonic(QStringLiteral("U1")), nullptr);
    EXPECT_EQ(manager.mnemonics().size(), size - 1);
}

TEST_F(MnemonicManagerTest, PcListPairsNamesDescriptionsAndTypes)
{
    manager.clear();
    // B is defined before A so that the result shows the list in table order, not in order of
    // definition.
    manager.defineMnemonic(QStringLiteral("B"), QStringLiteral("x"), Mnemonic::Int);
    manager.defineMnemonic(QStringLiteral("A"), QString(), Mnemonic::Float);
    // The buffers start filled to show that the call replaces their content instead of appending
    // to it.
    QByteArray names("stale"), descriptions("stale"), types("stale");
    manager.buildMnemonicList(names, descriptions, types);
    // The length is given because the data holds NUL bytes; without it QByteArray would stop at
    // the first one.
    EXPECT_EQ(names, QByteArray("A\0B\0", 4));
    // A has no description and still contributes its terminator. Skipping it would shift x to the
    // first place and pair it with the wrong name.
    EXPECT_EQ(descriptions, QByteArray("\0x\0", 3));
    // Types take one byte each without a terminator: 0 for Float, 1 for Int and, further down, 2
    // for Text.
    EXPECT_EQ(types, QByteArray("\x00\x01", 2));

    manager.defineMnemonic(QStringLiteral("\u00c4t"), QStringLiteral("\u00b0C"), Mnemonic::Text);
    manager.buildMnemonicList(names, descriptions, types);
    // The first letter is U+00C4, which sorts after B and takes two bytes in UTF-8. That makes 2 +
    // 2 + 4 = 8 bytes with the terminators.
    EXPECT_EQ(names, QByteArray("A\0B\0\xc3\x84t\0", 8));
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(descriptions, QByteArray("\0x\0\xc2\xb0"
                                       "C\0",
                                       7));
    EXPECT_EQ(types, QByteArray("\x00\x01\x02", 3));
}

TEST_F(MnemonicManagerTest, ClearEmptiesTheTable)
{
    // Adds a 330th entry, so the final count of 329 also shows that clear removed a name outside
    // the standard set.
    manager.setMnemonicValue(QStringLiteral("extra"), 1);
    manager.clear();
    EXPECT_TRUE(manager.mnemonics().isEmpty());
    manager.defineStandardMnemonics();
    EXPECT_EQ(manager.mnemonics().size(), 329);
}

TEST(MnemonicManagerSignals, AreDeclaredInFloatIntTextOrder)
{
    const QMetaObject &meta = MnemonicManager::staticMetaObject;
    QList<QByteArray> signalSignatures;
    // Starting at methodOffset skips the methods inherited from QObject, whose own signals would
    // otherwise appear in the list.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            signalSignatures.append(meta.method(i).methodSignature());
    }
    // Qt stores normalized signatures, so a const QString & parameter appears as plain QString.
    const QList<QByteArray> expected{"mnemonicChanged(QString,float)", "mnemonicChanged(QString,int)",
                                     "mnemonicChanged(QString,QString,int)"};
    EXPECT_EQ(signalSignatures, expected);
}

TEST(MnemonicManagerSignals, ReachStringBasedConnections)
{
    // System connects by these signatures; a receiver with matching slots sees each kind.
    MnemonicManager manager;
    QSignalSpy text(&manager, SIGNAL(mnemonicChanged(QString, QString, int)));
    // A SIGNAL string is matched at run time, so a wrong signature still compiles. The spy is then
    // invalid and would merely count nothing.
    ASSERT_TRUE(text.isValid());
    manager.setMnemonicValue(QStringLiteral("Sjobname"), QStringLiteral("Well 7"), 32);
    ASSERT_EQ(text.count(), 1);
    EXPECT_EQ(text.at(0).at(0).toString(), QStringLiteral("Sjobname"));
    EXPECT_EQ(text.at(0).at(1).toString(), QStringLiteral("Well 7"));
    EXPECT_EQ(text.at(0).at(2).toInt(), 32);
}

} // namespace
