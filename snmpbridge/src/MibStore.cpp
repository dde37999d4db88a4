// The module's value store, its objects' values and the walk order over them.
#include "MibStore.h"

#include <QDateTime>

#include <cmath>
#include <cstring>

namespace Mib
{

namespace
{

// Keeps the latest value per scalar and table row, and answers lookups by object identifier from
// them. The three handleMnemonicChanged methods write by name: a name whose second character is a
// digit addresses a table row, and other names are compared with the scalar mnemonics. get and
// getNext read: they turn an identifier into a scalar index or a table, column and row, then share
// scalarValue and cellValue, which convert units and scale at read time. The counts in m_counts
// decide how many rows are visible to both. Nothing here locks, so writers and readers must run on
// one thread or be serialised by the caller.
struct ScalarDefinition {
    const char *name;
    const char *mnemonic;
    bool integer;
    int factor;
};

// Position is meaning here: entry i is object number i + 1, and the index constants below point
// into this order, so inserting a row renumbers the objects after it. A mnemonic may occur twice,
// as Stime and Sambient do, and one incoming value then feeds both entries. Of the factor,
// scalarValue tests just whether it is 1; the multiplication by 10,000 sits in scaled.
const ScalarDefinition scalarTable[ScalarCount] = {
    {"zebSerialNumber", "Ssn", false, 1},
    {"zebFirmwareVersion", "Sappver", false, 1},
    {"zebJobName", "Sjobname", false, 1},
    {"zebDescription", "Sdesc", false, 1},
    {"zebUptime", "Suptime", true, 1},
    {"zebGaugeCount", "Sgaugecount", true, 1},
    {"zebInputCount", "Sinputcount", true, 1},
    {"zebLineCount", "Slinecount", true, 1},
    {"zebConnections", "Sconnections", true, 1},
    {"zebTime", "Stime", true, 1},
    {"zebTimeString", "Stime", false, 1},
    {"zebAmbientTempDegC", "Sambient", true, 10000},
    {"zebAmbientTempDegF", "Sambient", true, 10000},
    {"zebCPUTempDegC", "Sdie", true, 10000},
    {"zebCPUTempDegF", "Sdie", true, 10000},
    {"zebCPULoad", "Sload", true, 10000},
    {"zebMemFree", "Smemfree", true, 1},
    {"zebDiskFree", "Sdiskfree", true, 1},
    {"zebCardFree", "Smemfreecard", true, 1},
    {"zebCardSize", "Scardsize", true, 1},
    {"zebAPTemp", "Stemp", true, 1},
    {"zebAPVCC", "Sapvcc", true, 1},
    {"zebAPFlags", "Sflags", true, 1},
    {"zebAPSeries", "Sapseries", true, 1},
    {"zebAPSN", "Sapid", true, 1},
    {"zebSysVoltageIn", "Svoltage", true, 10000},
    {"zebSysCurrentIn", "Scurrent", true, 10000},
    {"zebCPUUser", "ScpuUser", true, 1},
    {"zebCPUSystem", "ScpuSystem", true, 1},
    {"zebCPUIdle", "ScpuIdle", true, 1},
};

// Index of the objects whose value is shown in degrees Fahrenheit.
constexpr int AmbientF = 12;
// Zero-based like the index above, so 14 is object number 15.
constexpr int CpuF = 14;
// Shares the mnemonic Stime with the entry before it, but holds the seconds as date text.
constexpr int TimeString = 10;

// Limits in bytes; longer text is cut, not refused.
constexpr int MaxScalarText = 255;
constexpr int MaxRowName = 63;

// Indexed by Table, in the enum's order. Must match the case labels in cellValue, because get and
// getNext use it to bound the column they ask for.
const int columnsOf[TableCount] = {11, 7, 2};

constexpr double KPaPerPsi = 6.89475729;

} // namespace

// Copies at most MaxOidLength identifiers and drops the rest; a negative count gives an empty OID.
void Oid::set(const SubId *from, int count)
{
    length = count < 0 ? 0 : (count > MaxOidLength ? MaxOidLength : count);
    // With nothing to copy, from is not touched and may be null.
    if (length > 0)
        memcpy(ids, from, sizeof(SubId) * size_t(length));
}

// Puts a dot before every number, as in ".1.3.6"; an empty OID gives empty text.
QString Oid::toString() const
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += QLatin1Char('.') + QString::number(ids[i]);
    return text;
}

// Compares number by number. Where one OID is a prefix of the other, the shorter sorts first, so
// 1.3 comes before 1.3.6; this is what places a table's count ahead of its cells in the walk.
int compareOids(const SubId *a, int aLength, const SubId *b, int bLength)
{
    const int common = aLength < bLength ? aLength : bLength;
    for (int i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

// Returned by value, so callers can append to their own copy. append does not check the capacity;
// the longest OID built on these ten numbers adds four more, far below MaxOidLength.
Oid moduleRoot()
{
    static const SubId ids[] = {1, 3, 6, 1, 4, 1, EnterpriseNumber, 1, 1, 1};
    Oid oid;
    oid.set(ids, 10);
    return oid;
}

Oid scalarOid(int number)
{
    Oid oid = moduleRoot();
    oid.append(1);
    oid.append(SubId(number));
    return oid;
}

Oid endMarkerOid()
{
    Oid oid = moduleRoot();
    oid.append(5);
    return oid;
}

Oid tableOid(Table table)
{
    Oid oid = moduleRoot();
    // Arc 1 holds the scalars, so the tables start at 2; get reverses this with rest[0] - 2.
    oid.append(SubId(2 + int(table)));
    return oid;
}

int tableColumns(Table table)
{
    return columnsOf[table];
}

int32_t clampInt(double value)
{
    // NaN fails both comparisons below, and converting it to an integer is undefined, so it is
    // answered here as 0.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    // In range by now; the cast drops the fraction towards zero.
    return int32_t(value);
}

// The 0.5 rounds positive values to the nearest unit before clampInt truncates: 21.5 becomes
// 215000.5 and then 215000. Values above about 214,748 saturate at INT32_MAX.
int32_t scaled(double value)
{
    return clampInt(value * 10000.0 + 0.5);
}

// The clock is held by reference and must outlive the store. Names and mnemonics are pointers to
// string literals, so nothing has to be freed.
Store::Store(Clock &clock) : m_clock(clock)
{
    for (int i = 0; i < ScalarCount; ++i) {
        m_scalars[i].name = scalarTable[i].name;
        m_scalars[i].mnemonic = scalarTable[i].mnemonic;
        m_scalars[i].integer = scalarTable[i].integer;
        m_scalars[i].factor = scalarTable[i].factor;
    }
}

// Takes the one-based object number and never returns null, so the result can go straight to
// printf.
const char *Store::scalarName(int number)
{
    if (number >= 1 && number <= ScalarCount)
        return scalarTable[number - 1].name;
    return number == ScalarCount + 1 ? "zebEOR" : "";
}

// m_counts holds whatever number arrived, so this clamp is what keeps row indices inside the
// arrays: -3 gives 0 rows and 250 gives 100.
int Store::walkRows(Table table) const
{
    const int32_t count = m_counts[table];
    return count < 0 ? 0 : (count > RowCount ? RowCount : int(count));
}

// Formats in the machine's local time zone with a 24-hour clock.
QByteArray Store::timeText(int64_t seconds) const
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1();
}

// The result and isRow answer different questions. A name such as G101T has the form of a row name
// but no usable row: isRow is true and the result false, which lets callers drop it instead of
// trying it as a scalar. letter, row and suffix are written just on success.
bool Store::splitRowName(const QString &name, QChar *letter, int *row, QString *suffix, bool *isRow)
{
    *isRow = name.size() >= 2 && name.at(1).isDigit() && name.at(1).unicode() < 128;
    if (!*isRow)
        return false;
    // For G12T the scan stops at index 3, giving number 12, row index 11 and suffix "T".
    int end = 1;
    while (end < name.size() && name.at(end).unicode() >= '0' && name.at(end).unicode() <= '9')
        ++end;
    bool ok = false;
    const int number = name.mid(1, end - 1).left(4).toInt(&ok);
    // More than three digits are refused even if the value would fit, so G0012T is not row 12.
    if (!ok || end - 1 > 3 || number < 1 || number > RowCount)
        return false; // a row outside 1..100 is ignored
    *letter = name.at(0);
    *row = number - 1;
    *suffix = name.mid(end);
    return true;
}

// Stores an integer by name. Row names set a gauge's error count or time, or an input's raw value
// or time; other names may set a row count and then the scalars that use the mnemonic.
void Store::handleMnemonicChanged_int(const QString &name, int32_t value)
{
    QChar letter;
    int row = 0;
    QString suffix;
    bool isRow = false;
    if (splitRowName(name, &letter, &row, &suffix, &isRow)) {
        // Case matters in suffixes: a small t is a time here, while a capital T is a temperature
        // in the float handler.
        if (letter == QLatin1Char('G') && suffix.startsWith(QLatin1Char('e')))
            m_gauges[row].errorCount = value;
        else if (letter == QLatin1Char('G') && suffix.startsWith(QLatin1Char('t')))
            m_gauges[row].time = uint32_t(value);
        else if (letter == QLatin1Char('I') && suffix == QLatin1String("I"))
            m_inputs[row].raw = value;
        else if (letter == QLatin1Char('I') && suffix.startsWith(QLatin1Char('t')))
            m_inputs[row].time = uint32_t(value);
        return;
    }
    // A row name with an unusable number stops here.
    if (isRow)
        return;
    // The count is kept as received and limited later by walkRows. There is no return, because the
    // same name also updates its scalar below.
    if (name == QLatin1String("Sgaugecount"))
        m_counts[GaugeTable] = value;
    else if (name == QLatin1String("Sinputcount"))
        m_counts[InputTable] = value;
    else if (name == QLatin1String("Slinecount"))
        m_counts[LineTable] = value;
    // Runs through the whole table without stopping at the first match: Stime has to set both the
    // integer at index 9 and the text at index 10.
    for (int i = 0; i < ScalarCount; ++i) {
        Scalar &scalar = m_scalars[i];
        if (name != QLatin1String(scalar.mnemonic))
            continue;
        if (scalar.integer)
            scalar.intValue = value;
        else if (i == TimeString)
            scalar.stringValue = timeText(value);
        else
            scalar.stringValue = QByteArray::number(value);
    }
}

// Stores a measured value by name. Beyond that it can enlarge the input and line tables, which the
// other two handlers do not do from a row name.
void Store::handleMnemonicChanged_float(const QString &name, float value)
{
    QChar letter;
    int row = 0;
    QString suffix;
    bool isRow = false;
    if (splitRowName(name, &letter, &row, &suffix, &isRow)) {
        // A float for a row beyond the count makes that row visible: I7F with a count of 3 raises
        // it to 7. It never lowers the count, but a later Sinputcount overwrites it.
        if (letter == QLatin1Char('I') && m_counts[InputTable] < row + 1)
            m_counts[InputTable] = row + 1;
        if (letter == QLatin1Char('L') && m_counts[LineTable] < row + 1)
            m_counts[LineTable] = row + 1;
        if (letter == QLatin1Char('G') && suffix.startsWith(QLatin1Char('P')))
            m_gauges[row].pressure = value;
        else if (letter == QLatin1Char('G') && suffix.startsWith(QLatin1Char('T')))
            m_gauges[row].temperature = value;
        else if (letter == QLatin1Char('I') && suffix == QLatin1String("F"))
            m_inputs[row].ma = value;
        else if (letter == QLatin1Char('I') && suffix == QLatin1String("Fuser"))
            m_inputs[row].user = value;
        else if (letter == QLatin1Char('L') && suffix == QLatin1String("V"))
            m_lines[row].voltage = value;
        else if (letter == QLatin1Char('L') && suffix == QLatin1String("C"))
            m_lines[row].current = value;
        return;
    }
    if (isRow)
        return;
    for (Scalar &scalar : m_scalars) {
        if (name != QLatin1String(scalar.mnemonic))
            continue;
        // An integer scalar keeps the fraction until it is read, so 21.5 can still be scaled to
        // 215000. A text scalar gets six decimals: 1.5 becomes "1.500000".
        if (scalar.integer)
            scalar.intValue = double(value);
        else
            scalar.stringValue = QByteArray::number(double(value), 'f', 6);
    }
}

void Store::handleMnemonicChanged_Text(const QString &name, const QByteArray &text)
{
    QChar letter;
    int row = 0;
    QString suffix;
    bool isRow = false;
    if (splitRowName(name, &letter, &row, &suffix, &isRow)) {
        // Names are the one text a row takes, and lines have none, so a text for an L row is
        // ignored.
        if (!suffix.startsWith(QLatin1Char('n')))
            return;
        if (letter == QLatin1Char('G'))
            m_gauges[row].name = text.left(MaxRowName);
        else if (letter == QLatin1Char('I'))
            m_inputs[row].name = text.left(MaxRowName);
        return;
    }
    if (isRow)
        return;
    // Text sent to an integer scalar is stored too but not shown, as scalarValue reads intValue
    // there.
    for (Scalar &scalar : m_scalars) {
        if (name == QLatin1String(scalar.mnemonic))
            scalar.stringValue = text.left(MaxScalarText);
    }
}

// The zero-based index is not checked here; get and getNext pass values within the table.
Value Store::scalarValue(int index) const
{
    const Scalar &scalar = m_scalars[index];
    Value value;
    if (!scalar.integer) {
        value.type = Value::Text;
        value.text = scalar.stringValue;
        return value;
    }
    value.type = Value::Integer;
    // Unscaled values are truncated, not rounded. The two Fahrenheit entries receive the same
    // Celsius number as their neighbours and convert it here: 25 becomes 77 and is answered as
    // 770000.
    if (scalar.factor == 1)
        value.integer = clampInt(scalar.intValue);
    else if (index == AmbientF || index == CpuF)
        value.integer = scaled(scalar.intValue * 9.0 / 5.0 + 32.0);
    else
        value.integer = scaled(scalar.intValue);
    return value;
}

// column counts from one and row from zero. The row is not checked, so callers must first bound it
// by walkRows; an unknown column returns false.
bool Store::cellValue(Table table, int column, int row, Value *value) const
{
    value->type = Value::Integer;
    // Only the age columns need the time, and none of them its local-time conversion (which
    // costs a look at the zone file on every call).
    auto age = [this](uint32_t since) {
        // Subtracts in 64 bits, then clamps. A time later than the clock gives a negative age, and
        // a row that never got a time has 0 and so reports the clock's full count of seconds.
        return clampInt(double(m_clock.secondsSinceEpoch() - int64_t(since)));
    };
    switch (table) {
    case GaugeTable: {
        const GaugeRow &g = m_gauges[row];
        const double p = double(g.pressure);
        const double t = double(g.temperature);
        switch (column) {
        case 1:
            value->integer = scaled(p);
            return true;
        // Columns 2 to 4 turn psi into kPa, MPa and bar. A pressure of 100 is 689.475729 kPa, so
        // they answer 6894757, 6895 and 68948.
        case 2:
            value->integer = scaled(p * KPaPerPsi);
            return true;
        case 3:
            value->integer = scaled(p * KPaPerPsi / 1000.0);
            return true;
        case 4:
            value->integer = scaled(p * KPaPerPsi / 100.0);
            return true;
        case 5:
            value->integer = scaled(t);
            return true;
        case 6:
            value->integer = scaled(t * 9.0 / 5.0 + 32.0);
            return true;
        case 7:
            value->type = Value::Text;
            value->text = g.name;
            return true;
        case 8:
            value->integer = g.errorCount;
            return true;
        case 9:
            // Turns the unsigned time back into the signed number that arrived.
            value->integer = int32_t(g.time);
            return true;
        case 10:
            value->type = Value::Text;
            value->text = timeText(g.time);
            return true;
        case 11:
            value->integer = age(g.time);
            return true;
        default:
            return false;
        }
    }
    case InputTable: {
        const InputRow &in = m_inputs[row];
        switch (column) {
        case 1:
            value->integer = scaled(double(in.user));
            return true;
        case 2:
            value->integer = scaled(double(in.ma));
            return true;
        case 3:
            // A whole number needs no rounding, hence clampInt without the 0.5. Multiplying as
            // double avoids integer overflow: 300,000 would be 3,000,000,000 and is answered as
            // INT32_MAX.
            value->integer = clampInt(double(in.raw) * 10000.0);
            return true;
        case 4:
            value->type = Value::Text;
            value->text = in.name;
            return true;
        case 5:
            value->integer = int32_t(in.time);
            return true;
        case 6:
            value->type = Value::Text;
            value->text = timeText(in.time);
            return true;
        case 7:
            value->integer = age(in.time);
            return true;
        default:
            return false;
        }
    }
    case LineTable: {
        const LineRow &line = m_lines[row];
        switch (column) {
        case 1:
            value->integer = scaled(double(line.voltage));
            return true;
        case 2:
            value->integer = scaled(double(line.current));
            return true;
        default:
            return false;
        }
    }
    default:
        return false;
    }
}

bool Store::get(const SubId *oid, int length, Value *value) const
{
    const Oid root = moduleRoot();
    // Asks for at least one number past the root, so rest[0] below exists.
    if (length < root.length + 1 || compareOids(oid, root.length, root.ids, root.length) != 0)
        return false;
    const SubId *rest = oid + root.length;
    const int restLength = length - root.length;
    switch (rest[0]) {
    case 1: // scalars: 1.N.0
        if (restLength == 3 && rest[1] >= 1 && rest[1] <= SubId(ScalarCount) && rest[2] == 0) {
            *value = scalarValue(int(rest[1]) - 1);
            return true;
        }
        return false;
    case 2:
    case 3:
    case 4: {
        const Table table = Table(rest[0] - 2);
        const int rows = walkRows(table);
        // An inactive or empty table hides its count object as well as its cells, just as getNext
        // skips it whole.
        if (!tableActive(table) || rows == 0 || restLength < 2 || rest[1] != 1)
            return false;
        if (restLength == 2) {
            value->type = Value::Integer;
            // Answers the count as stored, so it may say 150 while the cells end at row 100.
            value->integer = m_counts[table];
            return true;
        }
        // A cell is table.1.column.row. The bounds are checked on the wide SubId before the casts
        // to int, which could otherwise cut a large number down to a valid one.
        if (restLength != 4 || rest[2] < 1 || rest[2] > SubId(tableColumns(table)) || rest[3] < 1 ||
            rest[3] > SubId(rows))
            return false;
        return cellValue(table, int(rest[2]), int(rest[3]) - 1, value);
    }
    case 5:
        // The marker answers with and without the trailing 0, because the walk offers both forms.
        if (restLength == 1 || (restLength == 2 && rest[1] == 0)) {
            value->type = Value::Integer;
            value->integer = 1;
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Tries the objects in ascending OID order and takes the first that lies after the request.
// Scalars and marker are simply compared one by one; within a table the next cell is computed from
// the request. The order must agree with compareOids, or a walk would skip or repeat objects.
bool Store::getNext(const SubId *oid, int length, bool inclusive, Oid *found, Value *value) const
{
    // Is candidate the answer: after the request (or at it when inclusive)?
    auto after = [&](const Oid &candidate) {
        const int order = compareOids(candidate.ids, candidate.length, oid, length);
        return order > 0 || (order == 0 && inclusive);
    };
    // Scalars, in number order.
    for (int n = 1; n <= ScalarCount; ++n) {
        Oid candidate = scalarOid(n);
        candidate.append(0);
        if (after(candidate)) {
            *found = candidate;
            *value = scalarValue(n - 1);
            return true;
        }
    }
    // The tables, each down one column after the other, preceded by its row count.
    for (int t = 0; t < TableCount; ++t) {
        const Table table = Table(t);
        const int rows = walkRows(table);
        if (!tableActive(table) || rows == 0)
            continue;
        const int columns = tableColumns(table);
        Oid entry = tableOid(table);
        entry.append(1);
        const int order = compareOids(oid, length, entry.ids, entry.length);
        // These defaults serve a request equal to the entry and not inclusive: the count was
        // already given, so the first cell follows.
        SubId column = 1;
        SubId row = 1;
        // The request lies before this table, or on its entry with inclusive set, so the row count
        // comes first.
        if (order < 0 || (order == 0 && inclusive)) {
            *found = entry;
            value->type = Value::Integer;
            value->integer = m_counts[table];
            return true;
        }
        if (order > 0) {
            // Beyond the entry: within it, or past the whole table.
            if (length <= entry.length || compareOids(oid, entry.length, entry.ids, entry.length) != 0)
                continue;
            const SubId *rest = oid + entry.length;
            const int restLength = length - entry.length;
            // Column 0 sorts before column 1, so whatever follows it, the answer is the first
            // cell.
            column = rest[0] == 0 ? 1 : rest[0];
            if (rest[0] == 0) {
                row = 1;
            } else if (restLength == 1) {
                // A bare column number sorts before all its rows.
                row = 1;
            } else {
                const SubId asked = rest[1];
                // With more numbers after the row, the request lies behind that cell and cannot
                // match it, even when inclusive: column 3, row 5 followed by 0 leads to row 6.
                const bool exact = restLength == 2 && inclusive;
                if (asked == 0)
                    row = 1;
                else if (asked >= SubId(rows))
                    row = exact && asked == SubId(rows) ? asked : SubId(rows) + 1;
                else
                    row = exact ? asked : asked + 1;
            }
            // One past the last row means the column is used up. With 4 rows, a request for column
            // 2, row 4 gives row 5 and moves on to column 3, row 1.
            if (row > SubId(rows)) {
                ++column;
                row = 1;
            }
            // Past the last column the search goes on with the next table, or with the end marker.
            if (column > SubId(columns))
                continue;
        }
        found->set(entry.ids, entry.length);
        found->append(column);
        found->append(row);
        return cellValue(table, int(column), int(row) - 1, value);
    }
    // The end marker, then zebEOR's instance.
    Oid marker = endMarkerOid();
    if (after(marker)) {
        *found = marker;
        value->type = Value::Integer;
        value->integer = 1;
        return true;
    }
    marker.append(0);
    if (after(marker)) {
        *found = marker;
        value->type = Value::Integer;
        value->integer = 1;
        return true;
    }
    // The handler takes this as the sign to leave the request unanswered.
    return false;
}

} // namespace Mib
