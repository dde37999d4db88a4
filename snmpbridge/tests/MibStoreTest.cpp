// The SNMP module's store on its own: values by mnemonic name, scaled answers, the walk order
// over scalars and tables, the configuration switches and the mnemonic records' decoding.
#include "MibStore.h"
#include "SnmpBridge.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <vector>

using namespace Mib;

namespace
{

Oid make(std::initializer_list<SubId> tail, Oid base = moduleRoot())
{
    for (SubId id : tail)
        base.append(id);
    return base;
}

Value get(const Store &store, const Oid &oid)
{
    Value value;
    EXPECT_TRUE(store.get(oid.ids, oid.length, &value)) << oid.toString().toStdString();
    return value;
}

int32_t integerAt(const Store &store, const Oid &oid)
{
    const Value value = get(store, oid);
    EXPECT_EQ(value.type, Value::Integer) << oid.toString().toStdString();
    return value.integer;
}

QByteArray textAt(const Store &store, const Oid &oid)
{
    const Value value = get(store, oid);
    EXPECT_EQ(value.type, Value::Text) << oid.toString().toStdString();
    return value.text;
}

Oid scalar(int n)
{
    return make({1, SubId(n), 0});
}

// Every object a walk from the module's root visits, in order.
std::vector<Oid> walk(const Store &store, Oid from = moduleRoot())
{
    std::vector<Oid> visited;
    Oid at = from;
    Value value;
    Oid next;
    while (store.getNext(at.ids, at.length, false, &next, &value)) {
        visited.push_back(next);
        at = next;
        if (visited.size() > 5000)
            break;
    }
    return visited;
}

QByteArray numberRecord(const char *name, quint32 bits)
{
    QByteArray payload(name);
    uchar value[4];
    qToLittleEndian(bits, value);
    payload.append(reinterpret_cast<const char *>(value), 4);
    return payload;
}

QByteArray floatRecord(const char *name, float value)
{
    quint32 bits;
    memcpy(&bits, &value, 4);
    return numberRecord(name, bits);
}

QByteArray textRecord(const char *name, const QByteArray &text, bool terminated = true)
{
    QByteArray payload(name);
    payload.append('\0');
    uchar width[4];
    qToLittleEndian<qint32>(qint32(text.size() + 1), width);
    payload.append(reinterpret_cast<const char *>(width), 4);
    payload.append(text);
    if (terminated)
        payload.append('\0');
    return payload;
}

} // namespace

TEST(MibStore, ScaledScalars)
{
    ManualClock clock;
    Store store(clock);
    store.handleMnemonicChanged_float(QStringLiteral("Sambient"), 23.7f);
    store.handleMnemonicChanged_float(QStringLiteral("Sload"), 0.45f);
    store.handleMnemonicChanged_float(QStringLiteral("Sdie"), -40.0f);
    store.handleMnemonicChanged_float(QStringLiteral("Svoltage"), 1e12f);
    store.handleMnemonicChanged_float(QStringLiteral("Scurrent"), -1e12f);
    store.handleMnemonicChanged_float(QStringLiteral("ScpuIdle"), 97.9f);
    store.handleMnemonicChanged_int(QStringLiteral("Suptime"), 12345);
    EXPECT_EQ(integerAt(store, scalar(12)), 237000);
    EXPECT_EQ(integerAt(store, scalar(13)), 746600);
    EXPECT_EQ(integerAt(store, scalar(14)), -399999); // integer part of -399999.5
    EXPECT_EQ(integerAt(store, scalar(15)), -399999);
    EXPECT_EQ(integerAt(store, scalar(16)), 4500);
    EXPECT_EQ(integerAt(store, scalar(26)), INT32_MAX); // clamped, never wrapped
    EXPECT_EQ(integerAt(store, scalar(27)), INT32_MIN);
    EXPECT_EQ(integerAt(store, scalar(30)), 97); // factor 1: the integer part
    EXPECT_EQ(integerAt(store, scalar(5)), 12345);
    EXPECT_EQ(integerAt(store, make({5, 0})), 1); // zebEOR
}

TEST(MibStore, TextScalars)
{
    ManualClock clock;
    Store store(clock);
    store.handleMnemonicChanged_Text(QStringLiteral("Ssn"), "300");
    store.handleMnemonicChanged_Text(QStringLiteral("Sdesc"), QByteArray(400, 'd'));
    store.handleMnemonicChanged_int(QStringLiteral("Stime"), 0);
    store.handleMnemonicChanged_float(QStringLiteral("Sjobname"), 1.5f);
    store.handleMnemonicChanged_Text(QStringLiteral("ssn"), "case matters");
    EXPECT_EQ(textAt(store, scalar(1)), QByteArray("300"));
    EXPECT_EQ(textAt(store, scalar(4)).size(), 255);
    EXPECT_EQ(integerAt(store, scalar(10)), 0);
    EXPECT_EQ(textAt(store, scalar(11)),
              QDateTime::fromSecsSinceEpoch(0).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1());
    EXPECT_EQ(textAt(store, scalar(3)), QByteArray("1.500000"));
}

TEST(MibStore, GaugeRowsByName)
{
    ManualClock clock(QDateTime::fromSecsSinceEpoch(1000100), 1);
    Store store(clock);
    store.setGaugeDataEnabled(true);
    store.handleMnemonicChanged_int(QStringLiteral("Sgaugecount"), 3);
    store.handleMnemonicChanged_float(QStringLiteral("G3P"), 1000.0f);
    store.handleMnemonicChanged_float(QStringLiteral("G3T"), 100.0f);
    store.handleMnemonicChanged_float(QStringLiteral("G3Pmax"), 1.0f); // only the first letter counts
    store.handleMnemonicChanged_int(QStringLiteral("G3err"), 7);
    store.handleMnemonicChanged_int(QStringLiteral("G3time"), 1000000);
    store.handleMnemonicChanged_Text(QStringLiteral("G3name"), QByteArray(80, 'n'));
    const Oid table = tableOid(GaugeTable);
    auto cell = [&](SubId column, SubId row) { return make({1, column, row}, table); };
    EXPECT_EQ(integerAt(store, cell(1, 3)), 10000);
    store.handleMnemonicChanged_float(QStringLiteral("G3P"), 1000.0f);
    EXPECT_EQ(integerAt(store, cell(1, 3)), 10000000);
    EXPECT_EQ(integerAt(store, cell(2, 3)), 68947573);
    EXPECT_EQ(integerAt(store, cell(3, 3)), 68948);
    EXPECT_EQ(integerAt(store, cell(4, 3)), 689476);
    EXPECT_EQ(integerAt(store, cell(5, 3)), 1000000);
    EXPECT_EQ(integerAt(store, cell(6, 3)), 2120000);
    EXPECT_EQ(textAt(store, cell(7, 3)).size(), 63);
    EXPECT_EQ(integerAt(store, cell(8, 3)), 7);
    EXPECT_EQ(integerAt(store, cell(9, 3)), 1000000);
    EXPECT_FALSE(textAt(store, cell(10, 3)).isEmpty());
    EXPECT_EQ(integerAt(store, cell(11, 3)), 100);
    clock.advance(5000); // the age follows the clock at every read
    EXPECT_EQ(integerAt(store, cell(11, 3)), 105);
    EXPECT_EQ(integerAt(store, cell(9, 3)), 1000000);
    EXPECT_EQ(integerAt(store, make({1}, table)), 3);
}

TEST(MibStore, RowNumbersOutsideOneToHundredAreIgnored)
{
    ManualClock clock;
    Store store(clock);
    store.setGaugeDataEnabled(true);
    store.handleMnemonicChanged_int(QStringLiteral("Sgaugecount"), 100);
    for (const char *name : {"G0P", "G150P", "G101P", "G99999999999P"})
        store.handleMnemonicChanged_float(QString::fromLatin1(name), 5.0f);
    const Oid table = tableOid(GaugeTable);
    EXPECT_EQ(integerAt(store, make({1, 1, 1}, table)), 0);
    EXPECT_EQ(integerAt(store, make({1, 1, 100}, table)), 0);
    store.handleMnemonicChanged_float(QStringLiteral("G100P"), 5.0f);
    EXPECT_EQ(integerAt(store, make({1, 1, 100}, table)), 50000);
    // Input and line values raise their row counts; gauge values do not.
    store.handleMnemonicChanged_float(QStringLiteral("I2F"), 4.0f);
    store.handleMnemonicChanged_float(QStringLiteral("L3X"), 1.0f);
    store.handleMnemonicChanged_float(QStringLiteral("G7P"), 1.0f);
    EXPECT_EQ(store.rowCount(InputTable), 2);
    EXPECT_EQ(store.rowCount(LineTable), 3);
    EXPECT_EQ(store.rowCount(GaugeTable), 100);
    store.handleMnemonicChanged_float(QStringLiteral("I150F"), 4.0f);
    EXPECT_EQ(store.rowCount(InputTable), 2);
}

TEST(MibStore, GetOutsideTheRowsIsNoSuchInstance)
{
    ManualClock clock;
    Store store(clock);
    store.setGaugeDataEnabled(true);
    store.handleMnemonicChanged_int(QStringLiteral("Sgaugecount"), 2);
    const Oid table = tableOid(GaugeTable);
    Value value;
    for (const Oid &oid :
         {make({1, 1, 3}, table), make({1, 1, 0}, table), make({1, 12, 1}, table), make({1, 0, 1}, table),
          make({1, 1, 1, 0}, table), make({2}, table), make({1, 31, 0}), make({1, 1, 1}), make({6, 0}),
          make({1, 1, 1}, tableOid(LineTable))}) {
        EXPECT_FALSE(store.get(oid.ids, oid.length, &value)) << oid.toString().toStdString();
    }
    store.setGaugeDataEnabled(false);
    EXPECT_FALSE(store.get(make({1, 1, 1}, table).ids, make({1, 1, 1}, table).length, &value));
}

TEST(MibStore, WalkGoesDownEachColumnAfterTheRowCount)
{
    ManualClock clock;
    Store store(clock);
    store.setGaugeDataEnabled(true);
    store.handleMnemonicChanged_int(QStringLiteral("Sgaugecount"), 2);
    store.handleMnemonicChanged_float(QStringLiteral("I1F"), 4.0f);
    std::vector<Oid> expected;
    for (int n = 1; n <= ScalarCount; ++n)
        expected.push_back(scalar(n));
    expected.push_back(make({1}, tableOid(GaugeTable)));
    for (SubId c = 1; c <= 11; ++c)
        for (SubId r = 1; r <= 2; ++r)
            expected.push_back(make({1, c, r}, tableOid(GaugeTable)));
    expected.push_back(make({1}, tableOid(InputTable)));
    for (SubId c = 1; c <= 7; ++c)
        expected.push_back(make({1, c, 1}, tableOid(InputTable)));
    expected.push_back(endMarkerOid()); // no lines: straight to the end marker
    expected.push_back(make({5, 0}));
    const std::vector<Oid> visited = walk(store);
    ASSERT_EQ(visited.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(visited[i].toString(), expected[i].toString()) << i;
    // The same walk from any point continues it, and never goes backwards.
    for (size_t i = 1; i < visited.size(); ++i)
        EXPECT_LT(compareOids(visited[i - 1].ids, visited[i - 1].length, visited[i].ids, visited[i].length),
                  0);
    EXPECT_EQ(integerAt(store, make({1}, tableOid(InputTable))), 1);
}

TEST(MibStore, GetNextFromAnywhereAnswersTheNextObject)
{
    ManualClock clock;
    Store store(clock);
    store.setGaugeDataEnabled(true);
    store.handleMnemonicChanged_int(QStringLiteral("Sgaugecount"), 2);
    store.handleMnemonicChanged_int(QStringLiteral("Slinecount"), 1);
    const Oid gauges = tableOid(GaugeTable);
    const Oid lines = tableOid(LineTable);
    struct Case {
        Oid from;
        bool inclusive;
        Oid next;
    } cases[] = {
        {make({}, Oid()), false, scalar(1)}, // before everything
        {moduleRoot(), true, scalar(1)},
        {scalar(30), false, make({1}, gauges)},
        {scalar(30), true, scalar(30)},
        {gauges, false, make({1}, gauges)},                     // k = 0
        {make({1}, gauges), false, make({1, 1, 1}, gauges)},    // k = 1
        {make({1, 4}, gauges), false, make({1, 4, 1}, gauges)}, // k = 2, as snmptable asks
        {make({1, 0}, gauges), false, make({1, 1, 1}, gauges)},
        {make({1, 1, 2}, gauges), false, make({1, 2, 1}, gauges)},
        {make({1, 1, 2}, gauges), true, make({1, 1, 2}, gauges)},
        {make({1, 1, 77}, gauges), false, make({1, 2, 1}, gauges)},      // past the last row
        {make({1, 1, 1, 9, 9}, gauges), false, make({1, 1, 2}, gauges)}, // longer OIDs
        {make({1, 11, 2}, gauges), false, make({1}, lines)}, // past the last column: input table is empty
        {make({1, 12}, gauges), false, make({1}, lines)},
        {make({2}, gauges), false, make({1}, lines)},
        {make({1, 2, 1}, lines), false, endMarkerOid()},
        {make({1, 99999, 1}, lines), false, endMarkerOid()},
        {endMarkerOid(), false, make({5, 0})},
    };
    for (const Case &c : cases) {
        Oid found;
        Value value;
        ASSERT_TRUE(store.getNext(c.from.ids, c.from.length, c.inclusive, &found, &value))
            << c.from.toString().toStdString();
        EXPECT_EQ(found.toString(), c.next.toString()) << "from " << c.from.toString().toStdString();
    }
    Oid found;
    Value value;
    const Oid last = make({5, 0});
    EXPECT_FALSE(store.getNext(last.ids, last.length, false, &found, &value));
    const Oid beyond = make({6});
    EXPECT_FALSE(store.getNext(beyond.ids, beyond.length, false, &found, &value));
}

TEST(MibStore, GaugeDataOffLeavesOnlyTheLineTable)
{
    ManualClock clock;
    Store store(clock);
    store.handleMnemonicChanged_int(QStringLiteral("Sgaugecount"), 2);
    store.handleMnemonicChanged_float(QStringLiteral("L1V"), 24.0f);
    const std::vector<Oid> visited = walk(store, scalar(30));
    ASSERT_EQ(visited.size(), 5u);
    EXPECT_EQ(visited[0].toString(), make({1}, tableOid(LineTable)).toString());
    EXPECT_EQ(integerAt(store, make({1, 1, 1}, tableOid(LineTable))), 240000);
}

TEST(SnmpConfig, Switches)
{
    struct Case {
        const char *text;
        bool enabled;
        bool gaugeData;
    } cases[] = {
        {"# AUTOGENERATED DO NOT EDIT\nEnabled:yes\nGaugeDataEnabled:yes\n", true, true},
        {"enabled: YES\n", true, false},
        {"Enabled: no\nGaugeDataEnabled: yes\n", false, true},
        {"Enabled: true\n", false, false},
        {"GaugeDataEnabled: yes\n", false, true},
        {"", false, false},
        {"Enabled:yes\r\nGaugeDataEnabled:yes\r\n", true, true},
    };
    for (const Case &c : cases) {
        const SnmpBridge::Config config = SnmpBridge::parseConfig(QByteArray(c.text));
        EXPECT_EQ(config.enabled, c.enabled) << c.text;
        EXPECT_EQ(config.gaugeData, c.gaugeData) << c.text;
    }
}

TEST(SnmpRecords, MnemonicRecordsReachTheStoreAndMalformedOnesAreDropped)
{
    SnmpBridge bridge;
    Store &store = bridge.store();
    EXPECT_TRUE(bridge.takeMnemonic(QStringLiteral("MnemonicChanged.float"), floatRecord("Sambient", 23.7f)));
    EXPECT_TRUE(bridge.takeMnemonic(QStringLiteral("MnemonicChanged.int"), numberRecord("Suptime", 77)));
    EXPECT_TRUE(bridge.takeMnemonic(QStringLiteral("MnemonicChanged.Text"), textRecord("Ssn", " 300 ")));
    EXPECT_EQ(integerAt(store, scalar(12)), 237000);
    EXPECT_EQ(integerAt(store, scalar(5)), 77);
    EXPECT_EQ(textAt(store, scalar(1)), QByteArray(" 300 "));
    // Too short, no name, a text without its end, a text without its width: dropped.
    EXPECT_FALSE(bridge.takeMnemonic(QStringLiteral("MnemonicChanged.int"), QByteArray("abc")));
    EXPECT_FALSE(bridge.takeMnemonic(QStringLiteral("MnemonicChanged.int"), QByteArray(4, '\1')));
    EXPECT_FALSE(
        bridge.takeMnemonic(QStringLiteral("MnemonicChanged.Text"), textRecord("Ssn", "999", false)));
    EXPECT_FALSE(bridge.takeMnemonic(QStringLiteral("MnemonicChanged.Text"), QByteArray("Ssn\0\1", 5)));
    EXPECT_FALSE(bridge.takeMnemonic(QStringLiteral("MnemonicChanged.float"), QByteArray()));
    EXPECT_EQ(textAt(store, scalar(1)), QByteArray(" 300 "));
    // A name no object uses changes nothing.
    EXPECT_TRUE(bridge.takeMnemonic(QStringLiteral("MnemonicChanged.float"), floatRecord("Snothing", 1.0f)));
    EXPECT_EQ(integerAt(store, scalar(12)), 237000);
}
