// voltsampler: 4-20 mA inputs of DGH D5251 modules over their ASCII protocol, read on
// scada's request (110), with the module's maximum scale factor checked at start.
#pragma once

#include "SerialUnitProcess.h"

// Process commands of the module's card.
enum VoltSamplerCommand {
    DGH_D5251_READ_INPUTS = 110, // "c" address offset; reply "cB" (four doubles, mA) or "cc" offset, 0
};

// The result of parsing reading answers: four channels in mA, and whether the last
// value converted was a number.
struct DGHReadings {
    double milliamperes[4] = {0.0, 0.0, 0.0, 0.0};
    bool ok = false;
};

// The module's checksum: the 8-bit sum of the bytes as two upper-case hex digits.
QByteArray dghChecksum(const QByteArray &bytes);
// A request frame: "#", '1' + offset, the command (at most 60 characters), carriage return.
QByteArray dghRequest(int addressOffset, const QByteArray &command);

class VoltSampler : public SerialUnitProcess
{
public:
    static constexpr int ResponseBytes = 512;
    static constexpr int RetryLimit = 10;
    static constexpr double ScaleFactor = 25000.00;

    explicit VoltSampler(Clock &clock = Clock::system());

    // Reading answers to an "RB" request at the address offset; each status is logged.
    DGHReadings parse_response(const QByteArray &answer);
    // Another answer's text between the address and the checksum; false when it does not check.
    bool parse_line(const QByteArray &answer, QByteArray *text);

    void send_request(int addressOffset, const QByteArray &command);
    QByteArray read_response(int retryLimit = RetryLimit);
    // How long one answer may take in all, from the start of its read.
    qint64 answerDeadlineMs(int retryLimit = RetryLimit);

    bool scaleFactorConfirmed() const { return m_check == CheckDone; }

protected:
    bool parseArgument(char letter, const QString &value) override;
    bool processMessage(Message &message) override;
    void runOwnWork() override;

private:
    // One attempt of the start-up check per pass, so keepalives are answered meanwhile.
    enum CheckState { CheckRead, CheckWriteEnable, CheckWriteFactor, CheckDone, CheckGaveUp };
    void checkScaleFactorStep();
    void readInputs(Message &request);

    int m_address = 0;
    CheckState m_check = CheckRead;
    int m_round = 0;   // rounds of the read check (three at most)
    int m_attempt = 0; // attempts within the current step (30 at most)
};
