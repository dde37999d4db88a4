// The SNMP module's store of the unit's latest values and its object tree: 30 scalars, the
// gauge, input and line tables and the end-of-records marker. Filled by mnemonic name, read by
// object identifier; knows nothing of net-snmp, so the walk order is testable on its own.
#pragma once

#include "Clock.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace Mib
{

// The private enterprise number of the unit's objects: E = 1.3.6.1.4.1.<this>.
constexpr uint32_t EnterpriseNumber = 99999;

// Sub-identifiers; an OID is at most this long here (requests may be longer).
using SubId = unsigned long;
constexpr int MaxOidLength = 128;

struct Oid {
    SubId ids[MaxOidLength];
    int length = 0;

    void set(const SubId *from, int count);
    void append(SubId id) { ids[length++] = id; }
    QString toString() const;
};

// Lexicographic order of two OIDs (<0, 0, >0).
int compareOids(const SubId *a, int aLength, const SubId *b, int bLength);

// E.1.1.1: the root of every object of the module.
Oid moduleRoot();
// The scalar N's OID without its instance (E.1.1.1.1.N); zebEOR's (E.1.1.1.5).
Oid scalarOid(int number);
Oid endMarkerOid();
// Table kinds and their OIDs (E.1.1.1.2, .3, .4).
enum Table { GaugeTable = 0, InputTable = 1, LineTable = 2, TableCount = 3 };
Oid tableOid(Table table);
int tableColumns(Table table);

constexpr int ScalarCount = 30;
constexpr int RowCount = 100;

// One answer: an INTEGER or an OCTET STRING.
struct Value {
    enum Type { Integer, Text };
    Type type = Integer;
    int32_t integer = 0;
    QByteArray text;
};

// Integer part of value * 10,000 + 0.5, kept within int32.
int32_t scaled(double value);
// Integer part of a value, kept within int32.
int32_t clampInt(double value);

class Store
{
public:
    explicit Store(Clock &clock = Clock::system());

    // Gauge and input tables take part only while gauge data is on.
    void setGaugeDataEnabled(bool enabled) { m_gaugeData = enabled; }
    bool gaugeDataEnabled() const { return m_gaugeData; }

    void handleMnemonicChanged_int(const QString &name, int32_t value);
    void handleMnemonicChanged_float(const QString &name, float value);
    void handleMnemonicChanged_Text(const QString &name, const QByteArray &text);

    // The object at exactly this OID; false when there is none (no such instance).
    bool get(const SubId *oid, int length, Value *value) const;
    // The first object after this OID in walk order (at or after it when inclusive);
    // false past the last object of the module.
    bool getNext(const SubId *oid, int length, bool inclusive, Oid *found, Value *value) const;

    int rowCount(Table table) const { return m_counts[table]; }
    // Rows a walk visits: the count within 0..100.
    int walkRows(Table table) const;
    bool tableActive(Table table) const { return table == LineTable || m_gaugeData; }

    // The name of scalar N (1..30; 31 is zebEOR).
    static const char *scalarName(int number);

private:
    struct Scalar {
        const char *name;
        const char *mnemonic;
        bool integer;
        int factor;
        double intValue = 0;
        QByteArray stringValue;
    };
    struct GaugeRow {
        QByteArray name;
        uint32_t time = 0;
        float pressure = 0;
        float temperature = 0;
        int32_t errorCount = 0;
    };
    struct InputRow {
        QByteArray name;
        uint32_t time = 0;
        float ma = 0;
        int32_t raw = 0;
        float user = 0;
    };
    struct LineRow {
        float voltage = 0;
        float current = 0;
    };

    // A row value's letter, row index (0..99) and suffix; false for a scalar name or a row
    // number outside 1..100.
    static bool splitRowName(const QString &name, QChar *letter, int *row, QString *suffix, bool *isRow);
    Value scalarValue(int index) const;
    bool cellValue(Table table, int column, int row, Value *value) const;
    QByteArray timeText(int64_t seconds) const;

    Clock &m_clock;
    bool m_gaugeData = false;
    Scalar m_scalars[ScalarCount];
    GaugeRow m_gauges[RowCount];
    InputRow m_inputs[RowCount];
    LineRow m_lines[RowCount];
    int32_t m_counts[TableCount] = {0, 0, 0};
};

} // namespace Mib
