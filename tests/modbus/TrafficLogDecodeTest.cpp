// The desktop's traffic log lines on what netresponder really logs: mbpoll reads and writes
// over TCP while the test watches the server's traffic (901), and each logged entry goes
// through the decoder as the log window receives it, whole and split at every byte.
#include "ModbusTestSupport.h"

#include "Message.h"
#include "SerialLogDecoder.h"

#include <gtest/gtest.h>

namespace
{

struct Entry {
    quint8 type;
    quint8 protocol;
    QByteArray bytes;
};

class TrafficLogDecode : public ModbusProcessFixture
{
protected:
    // mbpoll's one exchange with the server, and the entries the server logged for it.
    QList<Entry> exchange(int port, const QStringList &arguments, const QStringList &values, bool answered)
    {
        QStringList all{QStringLiteral("-m"),  QStringLiteral("tcp"), QStringLiteral("-p"),
                        QString::number(port), QStringLiteral("-1"),  QStringLiteral("-o"),
                        QStringLiteral("2")};
        all << arguments << QStringLiteral("127.0.0.1") << values;
        const ToolRun run = runTool(QStringLiteral("/usr/bin/mbpoll"), all);
        EXPECT_EQ(run.status == 0, answered) << run.output.constData();
        QList<Entry> entries;
        ReceivedRecord record;
        while (entries.size() < 2 && reply(900, &record, 10000)) {
            const Message &m = record.message;
            if (QByteArray(m.formatString()) != "ciccB")
                continue;
            const quint8 type = quint8(m.parameterAsInt8(2));
            if (type == 0 || type == 1)
                entries << Entry{type, quint8(m.parameterAsInt8(3)), m.parameterAsByteArray(4)};
        }
        return entries;
    }
};

TEST_F(TrafficLogDecode, MbpollsFramesDecodeWholeAndSplit)
{
    const int port = startNetResponder({});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(define({{1, 40001, 1, 7}, {1, 40002, 1, 8}, {0, 30001, 1, 9}}));
    Message watch;
    ASSERT_TRUE(watch.construct(901, "c", 1));
    ASSERT_TRUE(sendToChild(watch));
    ASSERT_TRUE(barrier());

    struct Case {
        QStringList arguments;
        QStringList values;
        const char *request; // the decoded text after the header
        const char *answer;
        bool answered; // false: an exception answer
    } cases[] = {
        {{"-t", "4", "-r", "1", "-c", "2"},
         {},
         "FC:<b>3</b>=<i>Read holding registers</i> reg:<b>40001</b>(raw:<b>0</b>) count:<b>2</b>(16bit "
         "registers)",
         "FC:<b>3</b>=<i>Read holding registers</i> bytes:<b>4</b>(<b>2 16bit registers</b>)<br>",
         true},
        {{"-t", "3", "-r", "1"},
         {},
         "FC:<b>4</b>=<i>Read input registers</i> reg:<b>30001</b>(raw:<b>0</b>) count:<b>1</b>(16bit "
         "registers)",
         "FC:<b>4</b>=<i>Read input registers</i> bytes:<b>2</b>(<b>1 16bit registers</b>)<br>",
         true},
        // A register outside the writable ranges: exception 2, not decoded, shown escaped.
        {{"-t", "4", "-r", "2"},
         {"5"},
         "FC:<b>6</b>=<i>Preset single register</i>",
         "FC:<b>134</b> <b><i>&lt;parse unsupported&gt;</i></b><br>",
         false},
    };
    for (const Case &c : cases) {
        const QList<Entry> entries = exchange(port, c.arguments, c.values, c.answered);
        ASSERT_EQ(entries.size(), 2) << c.request;
        for (const Entry &e : entries) {
            const bool request = e.type == 0;
            const char *expected = request ? c.request : c.answer;
            SerialLogDecoder whole;
            const QString text = whole.decode(e.type, e.protocol, e.bytes);
            EXPECT_TRUE(text.startsWith(QStringLiteral("TID:"))) << text.toStdString();
            EXPECT_TRUE(text.endsWith(QString::fromLatin1(expected)))
                << text.toStdString() << " / " << expected;
            EXPECT_NE(whole.entryLine(0, e.type, e.protocol, e.bytes).indexOf(QString::fromLatin1(expected)),
                      -1);
            // The same bytes in two entries, split anywhere.
            for (int at = 1; at < e.bytes.size(); ++at) {
                SerialLogDecoder split;
                EXPECT_TRUE(split.decode(e.type, e.protocol, e.bytes.left(at)).isEmpty()) << at;
                EXPECT_EQ(split.decode(e.type, e.protocol, e.bytes.mid(at)), text) << at;
            }
        }
    }
}

} // namespace
