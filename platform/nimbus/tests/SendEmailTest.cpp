// Outgoing e-mail into the outbox, read back by Python's e-mail parser.
#include "TLSendEmail.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "nimbus_tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

struct Outcome {
    bool completed = false, failed = false;
    QList<qint64> sent;
    qint64 total = 0;
};

Outcome send(TLSendEmail &mail, const QString &recipient, const QString &subject,
             const QByteArray &attachment)
{
    Outcome outcome;
    QObject::connect(&mail, &TLSendEmail::uploadProgress, [&outcome](int, qint64 sent, qint64 total) {
        outcome.sent << sent;
        outcome.total = total;
    });
    QObject::connect(&mail, &TLSendEmail::completed, [&outcome]() { outcome.completed = true; });
    QObject::connect(&mail, &TLSendEmail::error, [&outcome]() { outcome.failed = true; });
    mail.sendEmail(QStringLiteral("desk@example.com"), recipient, subject,
                   QStringLiteral("This is the exported CSV data from SN_7, job Wéll.").toUtf8(), attachment,
                   QStringLiteral("export_SN_7.csv"));
    EXPECT_FALSE(outcome.completed || outcome.failed); // reported from the event loop, after the call
    QDeadlineTimer deadline(30000);
    while (!outcome.completed && !outcome.failed && !deadline.hasExpired())
        QCoreApplication::processEvents();
    return outcome;
}

const char *const Reader = R"(
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
print("to", m["To"])
print("subject", m["Subject"])
body, attachment = list(m.iter_parts())
print("body", body.get_content().strip())
print("file", attachment.get_filename())
data = attachment.get_payload(decode=True)
print("bytes", len(data), data == open(sys.argv[2], "rb").read())
)";

TEST(SendEmail, TheOutboxMessageReadsBackWithPython)
{
    application();
    QTemporaryDir dir;
    TLSendEmail::setOutboxFolder(dir.filePath(QStringLiteral("outbox")));
    QByteArray attachment;
    for (int i = 0; attachment.size() < 300000; ++i)
        attachment += "01/01/2020 00:00:" + QByteArray::number(i % 60) + ",1,2\r\n";
    attachment += QByteArray("\0\xff\x80", 3);
    TLSendEmail mail;
    const Outcome outcome =
        send(mail, QStringLiteral("field@example.org"),
             QStringLiteral("Export file from W\u00e9ll\r\nBcc: x@evil SN_7"), attachment);
    ASSERT_TRUE(outcome.completed);
    ASSERT_GE(outcome.sent.size(), 2);
    EXPECT_EQ(outcome.sent.last(), outcome.total);
    const QStringList files =
        QDir(dir.filePath(QStringLiteral("outbox"))).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(mail.messageFile().endsWith(files[0]));

    QFile expected(dir.filePath(QStringLiteral("attachment.bin")));
    ASSERT_TRUE(expected.open(QIODevice::WriteOnly));
    expected.write(attachment);
    expected.close();
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(Reader),
                                             mail.messageFile(), expected.fileName()});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).toStdString(),
              "to field@example.org\n"
              "subject Export file from W\u00e9ll  Bcc: x@evil SN_7\n"
              "body This is the exported CSV data from SN_7, job W\u00e9ll.\n"
              "file export_SN_7.csv\n"
              "bytes " +
                  std::to_string(attachment.size()) + " True\n");
}

TEST(SendEmail, RefusedAddressesEndInErrorWithoutAFile)
{
    application();
    QTemporaryDir dir;
    TLSendEmail::setOutboxFolder(dir.filePath(QStringLiteral("outbox")));
    for (const char *recipient : {"@example.org", "nobody", "a@b\r\nBcc: c@d", "a@b\x01", "a b@c", ""}) {
        SCOPED_TRACE(recipient);
        TLSendEmail mail;
        const Outcome outcome = send(mail, QString::fromLatin1(recipient), QStringLiteral("s"), "x");
        EXPECT_TRUE(outcome.failed);
        EXPECT_FALSE(outcome.completed);
    }
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("outbox"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(TLSendEmail::isAcceptableAddress(QStringLiteral("a@")));
}
} // namespace
