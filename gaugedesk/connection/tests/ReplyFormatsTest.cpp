// The reply table against the link's command table: every format the desktop accepts is one
// the command's comment in LinkCommandTable.h names, and each row's name is its command's.
#include "ReplyFormats.h"

#include "LinkCommandTable.h"
#include "Message.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

using ReplyFormats::Reader;

namespace
{
// One command as the table spells it, with its comment already expanded by withOptionalParts().
struct HeaderEntry {
    QString name;
    QString comment; // the line's comment and the comment lines just above it
};

// The comment with each quoted format that has an optional tail ("cs[iS]") written out in
// both its forms.
QString withOptionalParts(QString comment)
{
    // Group 1 is the part before the bracket and group 2 the optional tail; the bracket must close
    // right before the end quote.
    static const QRegularExpression optional(QStringLiteral(R"re("(\w*)\[(\w+)\]")re"));
    const QRegularExpressionMatchIterator found = optional.globalMatch(comment);
    QString expanded;
    for (QRegularExpressionMatchIterator it = found; it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // "cs[iS]" adds "cs" and "csiS", each in its own quotes, so the test can search for a
        // complete quoted format.
        expanded += QStringLiteral(" \"%1\" \"%1%2\"").arg(match.captured(1), match.captured(2));
    }
    return comment + expanded;
}

// The command table's entries by number.
QHash<int, HeaderEntry> readCommandTable()
{
    // The table is read as source text because the formats are named in its comments, which a
    // compiled enum does not carry.
    QFile file(QStringLiteral(GAUGEDESK_SOURCES_DIR "/platform/message/LinkCommandTable.h"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Matches a line holding a name, a hexadecimal number and a comma, with an optional trailing
    // comment. A line in another shape is not taken as an entry.
    static const QRegularExpression entry(
        QStringLiteral(R"(^\s*(\w+)\s*=\s*(0x[0-9A-Fa-f]+),\s*(?://(.*))?$)"));
    QHash<int, HeaderEntry> entries;
    QString above;
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        // Whole-line comments pile up until the entry they describe; formatter directives are left
        // out.
        if (trimmed.startsWith(QLatin1String("//"))) {
            if (!trimmed.contains(QLatin1String("clang-format")))
                above += trimmed + QLatin1Char(' ');
            continue;
        }
        const QRegularExpressionMatch match = entry.match(line);
        // toInt with base 16 accepts the 0x prefix. If two names share a number, the later one
        // replaces the earlier.
        if (match.hasMatch())
            entries.insert(match.captured(2).toInt(nullptr, 16),
                           {match.captured(1), withOptionalParts(above + match.captured(3))});
        // An entry or a blank line ends the comment block. With a comment line followed by entries
        // A and B, A gets that line and B gets just its own trailing comment.
        if (trimmed.isEmpty() || match.hasMatch())
            above.clear();
    }
    return entries;
}

// Splits "S|SS" into "S" and "SS". Empty pieces are kept, since an empty alternative stands for a
// message without arguments.
QStringList alternatives(const ReplyFormats::Row &row)
{
    return QString::fromLatin1(row.formats).split(QLatin1Char('|'));
}

// Builds a message whose arguments agree with the format letter by letter, so the cases below need
// to give nothing but the format. The values themselves are arbitrary.
Message messageOf(int command, const char *format)
{
    // Each letter with a value of its kind.
    static const QByteArray bytes("xy");
    static const QList<qint32> words{1, 2};
    QList<Message::Argument> arguments;
    for (const char *letter = format; *letter; ++letter) {
        switch (*letter) {
        case 'f':
            arguments.append(Message::Argument::from(1.5f));
            break;
        case 'S':
            arguments.append(Message::Argument::from("x"));
            break;
        case 'B':
            arguments.append(Message::Argument::from(bytes));
            break;
        case 'A':
            arguments.append(Message::Argument::from(words));
            break;
        default:
            // Every letter without a case of its own, such as c, s or i, gets the integer 1.
            arguments.append(Message::Argument::from(1));
        }
    }
    // A default argument is appended and then left out of the count: "csB" makes four elements and
    // passes 3. With an empty format the array still has one element and the count is 0.
    arguments.append(Message::Argument());
    Message message;
    message.constructFromArguments(command, format, arguments.constData(), int(arguments.size()) - 1);
    return message;
}
} // namespace

TEST(ReplyFormats, EveryAcceptedFormatIsOneTheCommandTableNamesForThatCommand)
{
    const QHash<int, HeaderEntry> header = readCommandTable();
    // An unreadable file gives an empty table, which is reported here with its cause instead of as
    // a missing command at the first row.
    ASSERT_GT(header.size(), 200) << "LinkCommandTable.h not read";
    int count = 0;
    const ReplyFormats::Row *rows = ReplyFormats::rows(&count);
    // Without a lower bound, an empty reply table would skip the loop and pass with nothing
    // compared.
    ASSERT_GT(count, 100);
    for (int i = 0; i < count; ++i) {
        const ReplyFormats::Row &row = rows[i];
        const QString where = QStringLiteral("0x%1 %2").arg(row.command, 4, 16).arg(QLatin1String(row.name));
        ASSERT_TRUE(header.contains(row.command)) << qPrintable(where);
        // On a const QHash this operator returns a value, which the reference keeps alive. A
        // missing key would give an empty entry, hence the assertion before it.
        const HeaderEntry &entry = header[row.command];
        // The name logged is the command's own (its misspelt identifiers logged spelt right).
        EXPECT_EQ(QString(entry.name).replace(QLatin1String("MESASGE"), QLatin1String("MESSAGE")),
                  QLatin1String(row.name));
        // Taken by value because a trailing star is chopped off below.
        for (QString format : alternatives(row)) {
            if (format.isEmpty()) {
                // A message without arguments has no quoted format to look for, so the comment
                // must contain the word bare.
                EXPECT_TRUE(entry.comment.contains(QLatin1String("bare"))) << qPrintable(where);
                continue;
            }
            const bool prefix = format.endsWith(QLatin1Char('*'));
            if (prefix)
                format.chop(1);
            // The closing quote makes the match exact: "cs" is not found in a comment that names
            // just "csB". For a starred format such as ff* the closing quote is dropped, so a
            // quoted format that begins with ff is enough.
            const QString quoted = QLatin1Char('"') + format + (prefix ? QString() : QStringLiteral("\""));
            EXPECT_TRUE(entry.comment.contains(quoted)) << qPrintable(where) << ": " << qPrintable(format)
                                                        << " not in \"" << qPrintable(entry.comment) << "\"";
        }
    }
}

TEST(ReplyFormats, EachCommandHasOneRowPerReader)
{
    int count = 0;
    const ReplyFormats::Row *rows = ReplyFormats::rows(&count);
    QSet<QPair<int, int>> seen;
    for (int i = 0; i < count; ++i) {
        // A command may have several rows as long as their readers differ, so the key is the pair.
        const QPair<int, int> key(rows[i].command, int(rows[i].reader));
        EXPECT_FALSE(seen.contains(key)) << rows[i].name;
        seen.insert(key);
        // Compares addresses, not contents: the lookup has to lead back to this very row.
        EXPECT_EQ(ReplyFormats::find(rows[i].command, rows[i].reader), &rows[i]);
    }
}

TEST(ReplyFormats, AMessageFitsOnlyAFormatOfItsRow)
{
    // The cases try complete formats, ones cut short and ones with a letter too many.
    // MESSAGE_GAUGE_FRAME shows that the reader selects the row: "csiffii" fits for
    // ModbusMasterCard and not for Card, and the longer format does the reverse.
    const struct {
        int command;
        Reader reader;
        const char *format;
        bool fits;
    } cases[] = {
        {MESSAGE_GAUGE_FRAME_DATA_ITEMS, Reader::Card, "csB", true},
        {MESSAGE_GAUGE_FRAME_DATA_ITEMS, Reader::Card, "cs", false},
        {MESSAGE_GAUGE_FRAME_DATA_ITEMS, Reader::Card, "csBc", false},
        {MESSAGE_GAUGE_FRAME_DATA_ITEMS, Reader::Connection, "csB",
         false}, // no row: the dispatcher reads none
        {MESSAGE_GAUGEDRIVER_AVERAGE_DATA, Reader::Card, "ciiff", true},
        {MESSAGE_GAUGEDRIVER_AVERAGE_DATA, Reader::Card, "ciiffc", true},
        {MESSAGE_GAUGEDRIVER_AVERAGE_DATA, Reader::Card, "ciif", false},
        {MESSAGE_GAUGE_FRAME, Reader::Card, "csiffcisccciscc", true},
        {MESSAGE_GAUGE_FRAME, Reader::Card, "csiffii", false},
        {MESSAGE_GAUGE_FRAME, Reader::ModbusMasterCard, "csiffii", true},
        {MESSAGE_GAUGE_FRAME, Reader::ModbusMasterCard, "csiffcisccciscc", false},
        {MESSAGE_GET_SYSTEM_STATUS, Reader::Connection, "ffifc", true},
        {MESSAGE_GET_SYSTEM_STATUS, Reader::Connection, "ffifciiiifffscfff", true},
        {MESSAGE_GET_SYSTEM_STATUS, Reader::Connection, "ffif", false},
        {MESSAGE_RESTART_MODBUS_PROCESS, Reader::Connection, "", true},
        {MESSAGE_RESTART_MODBUS_PROCESS, Reader::Connection, "c", true},
        {MESSAGE_RESTART_MODBUS_PROCESS, Reader::Connection, "cc", false},
        {MESSAGE_VERSION, Reader::Connection, "S", true},
        {MESSAGE_VERSION, Reader::Connection, "SS", true},
        {MESSAGE_VERSION, Reader::Connection, "", false},
        {MESSAGE_VERSION, Reader::Connection, "SSS", false},
        {MESSAGE_LZF_DOWNLOAD, Reader::Downloads, "iB", true},
        {MESSAGE_LZF_DOWNLOAD, Reader::Downloads, "", false}, // the storage's failure
        {MESSAGE_LZF_DOWNLOAD, Reader::Connection, "iB", false},
    };
    for (const auto &c : cases) {
        const Message message = messageOf(c.command, c.format);
        // Checked first so that an expected false comes from the format lookup and not from a
        // message that failed to build.
        ASSERT_TRUE(message.isValid()) << c.format;
        EXPECT_EQ(ReplyFormats::fits(message, c.reader), c.fits)
            << std::hex << c.command << " \"" << c.format << "\" reader " << int(c.reader);
    }
}
