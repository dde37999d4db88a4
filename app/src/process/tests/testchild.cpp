// testchild: a unit process on the shared frame for process and supervision tests.
//
// Arguments (each a letter followed by its value), beside the frame's and serial letters:
//   P<program>  use that program's row of the frame table (default: a plain row "testchild")
//   s<build>    be a serial process: s1 the newer build (answers 901), s0 the older one
//   r<number>   traffic-log protocol of the bytes it reads and echoes (default 0)
//   W           answer keepalives with a wrong process id
//   e           echo debug lines on standard output
// Its own command: 100 with any parameters comes back unchanged on the reply token.
// A serial testchild echoes every byte it reads back to the port, logging both ways.
// $TESTCHILD_TICK_OFFSET_FILE names a file holding milliseconds added to its clock, so
// tests move its time without waiting.
#include "SerialUnitProcess.h"
#include "UnitProcess.h"

#include "Clock.h"
#include "DebugText.h"

#include <QFile>
#include <QStringList>

#include <unistd.h>

namespace
{

constexpr int CommandEcho = 100;

// The machine's clock moved forward by the number in a file (re-read on every call).
class OffsetFileClock : public Clock
{
public:
    explicit OffsetFileClock(const QString &path) : m_path(path) {}
    QDateTime now() const override { return Clock::system().now().addMSecs(offset()); }
    qint64 ticks() const override { return Clock::system().ticks() + offset(); }

private:
    qint64 offset() const
    {
        if (m_path.isEmpty())
            return 0;
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().trimmed().toLongLong();
    }
    QString m_path;
};

struct Options {
    QString program = QStringLiteral("testchild");
    bool serial = false;
    SerialLogVariant variant = SerialLogVariant::Newer;
    int protocol = LogProtocolRaw;
    bool wrongPid = false;
    bool echo = false;
};

bool ownLetter(const QString &argument)
{
    return !argument.isEmpty() && QStringLiteral("PsrWe").contains(argument.at(0));
}

Options readOptions(const QStringList &arguments)
{
    Options options;
    for (const QString &argument : arguments) {
        if (!ownLetter(argument))
            continue;
        const QString value = argument.mid(1);
        switch (argument.at(0).toLatin1()) {
        case 'P':
            options.program = value;
            break;
        case 's':
            options.serial = true;
            options.variant = value == QLatin1String("0") ? SerialLogVariant::Older : SerialLogVariant::Newer;
            break;
        case 'r':
            options.protocol = value.toInt();
            break;
        case 'W':
            options.wrongPid = true;
            break;
        case 'e':
            options.echo = true;
            break;
        }
    }
    return options;
}

// The test behaviour on either frame.
template <class Frame> class TestChild : public Frame
{
public:
    template <typename... FrameArguments>
    TestChild(const Options &options, FrameArguments &&...frameArguments)
        : Frame(std::forward<FrameArguments>(frameArguments)...), m_options(options)
    {
    }

    bool processMessage(Message &message) override
    {
        if (message.command() == CommandEcho) {
            this->sendMessage(message);
            return true;
        }
        if (message.command() == ExtProcProtocol::CommandKeepalive && m_options.wrongPid) {
            Message reply;
            if (reply.construct(ExtProcProtocol::CommandKeepalive, ExtProcProtocol::KeepaliveFormat,
                                qint32(getpid() + 1)))
                this->sendMessage(reply);
            this->noteKeepalive();
            return true;
        }
        return Frame::processMessage(message);
    }

protected:
    bool openDevices() override
    {
        if (!Frame::openDevices())
            return false;
        if constexpr (std::is_base_of_v<SerialUnitProcess, Frame>)
            this->watchDeviceFD(this->port().fd());
        return true;
    }

    bool parseArgument(char letter, const QString &value) override
    {
        if (ownLetter(QString(QLatin1Char(letter))))
            return true;
        return Frame::parseArgument(letter, value);
    }

    void runOwnWork() override
    {
        if constexpr (std::is_base_of_v<SerialUnitProcess, Frame>) {
            const int fd = this->port().fd();
            char bytes[512];
            const ssize_t count = fd >= 0 ? ::read(fd, bytes, sizeof(bytes)) : -1;
            if (count > 0) {
                this->portLog(LogTypeRead, m_options.protocol, bytes, int(count));
                if (::write(fd, bytes, size_t(count)) == count)
                    this->portLog(LogTypeWrite, m_options.protocol, bytes, int(count));
            }
        }
    }

private:
    Options m_options;
};

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Options options = readOptions(arguments);
    if (options.echo)
        DebugText::setLocalEcho(true);

    OffsetFileClock clock(QString::fromLocal8Bit(qgetenv("TESTCHILD_TICK_OFFSET_FILE")));
    ProcessProfile profile = ProcessProfile::forProgram(options.program);
    profile.label = QStringLiteral("testchild");

    if (options.serial) {
        SerialUnitProcess::Features features;
        features.variant = options.variant;
        features.logReferences = options.variant == SerialLogVariant::Newer;
        TestChild<SerialUnitProcess> process(options, profile, features, clock);
        return process.run(arguments);
    }
    TestChild<UnitProcess> process(options, profile, clock);
    return process.run(arguments);
}
