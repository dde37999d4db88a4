// A stand-in for linkwarden, the cellular and Wi-Fi link process, speaking its messages to
// scada: "om" (modem role) reports the modem's identity once (102 "cSSS") and its status
// every second (103 "ccsiii"); "ow" (Wi-Fi role) reports the access point once (121
// "ccSSS"). "t<type>" and "c<channel>" (1, 6 or 11) as the real program takes them.
#include "UnitProcess.h"

#include "Clock.h"
#include "Message.h"

#include <cstdio>

namespace
{

// Sends made-up link reports in a modem or a Wi-Fi role. main checks the arguments itself and then
// passes them to run; parseArgument stores the role, type and channel, and runOwnWork builds the
// messages from them. Reports are at least 1000 clock ticks apart, and m_identitySent keeps the
// role's first message from being repeated.
class LinkwardenStandIn : public UnitProcess
{
public:
    explicit LinkwardenStandIn(const ProcessProfile &profile) : UnitProcess(profile) {}
    bool valid() const
    {
        return (m_modem != m_wifi) && (m_channel == 1 || m_channel == 6 || m_channel == 11);
    }

protected:
    bool parseArgument(char letter, const QString &value) override
    {
        if (letter == 'o') {
            // Both flags are set together, so a later "o" argument replaces an earlier one.
            m_modem = value == QLatin1String("m");
            m_wifi = value == QLatin1String("w");
        } else if (letter == 't') {
            m_type = value.toInt();
        } else if (letter == 'c') {
            m_channel = value.toInt();
        } else {
            return UnitProcess::parseArgument(letter, value);
        }
        return true;
    }

    void runOwnWork() override
    {
        const qint64 now = clock().ticks();
        // Zero means nothing was reported yet, so the first call reports at once. After a report
        // at 5000, a call at 5999 returns and one at 6000 reports.
        if (m_lastReport != 0 && now - m_lastReport < 1000)
            return;
        m_lastReport = now;
        Message message;
        if (m_modem) {
            // The flag is set only once the message could be built; otherwise the next round tries
            // again. The identity goes out ahead of the status of its round.
            if (!m_identitySent &&
                message.construct(102, "cSSS", 1, "356938035643809", "8944500102198304826", "10.64.2.17")) {
                sendMessage(message);
                m_identitySent = true;
            }
            ++m_round;
            // The last two values grow with each round: round 3 sends 3000 and 6000. Type 2 is
            // sent as 3.
            if (message.construct(103, "ccsiii", -71, 1 + m_type, qint16(0x1A2B), 0x00C0FFEE, 1000 * m_round,
                                  2000 * m_round))
                sendMessage(message);
        } else if (!m_identitySent && message.construct(121, "ccSSS", 1, m_channel, "unit-ap",
                                                        "02:00:00:00:00:01", "192.168.4.1")) {
            // After this the Wi-Fi role sends nothing more from here.
            sendMessage(message);
            m_identitySent = true;
        }
    }

private:
    bool m_modem = false;
    bool m_wifi = false;
    int m_type = 0;
    int m_channel = 6;
    bool m_identitySent = false;
    qint64 m_lastReport = 0;
    int m_round = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    ProcessProfile profile = ProcessProfile::forProgram(QStringLiteral("linkwarden"));
    profile.changeNice = false;
    profile.changeIOPriority = false;
    LinkwardenStandIn process(profile);
    // Arguments are checked before anything starts, as the real program does.
    {
        bool modem = false, wifi = false;
        // Has to agree with the initial m_channel, so that a run without a "c" argument is checked
        // with the channel it will use.
        int channel = 6;
        for (const QString &argument : arguments) {
            modem = modem || argument == QLatin1String("om");
            wifi = wifi || argument == QLatin1String("ow");
            if (argument.startsWith(QLatin1Char('c')))
                channel = argument.mid(1).toInt();
        }
        // Equal flags mean neither role or both, so "om" together with "ow" is refused.
        if (modem == wifi) {
            fputs("Must select either modem or wifi!\n", stdout);
            return 1;
        }
        // Text that is not a number is refused here too, since toInt gives 0 for it.
        if (channel != 1 && channel != 6 && channel != 11) {
            fputs("Invalid WiFi channel!  Must be 1, 6, or 11.\n", stdout);
            return 1;
        }
    }
    return process.run(arguments);
}
