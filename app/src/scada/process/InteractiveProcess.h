// A PC's interactive shell: one command line on a pseudo-terminal whose input and output
// travel over that PC's desktop connection (commands 0x1300 to 0x1304).
#pragma once

#include "ExternalProcess.h"

#include "LinkCommandTable.h"
#include "LogSink.h"
#include "SCircularBuffer.h"

class InteractiveProcess : public ExternalProcess
{
    Q_OBJECT

public:
    // Bytes moved per stream and slice, the input ring's size, and the bytes pending for
    // the PC above which output is left in the terminal.
    static constexpr int ChunkBytes = 8191;
    static constexpr int InputBufferSize = 65536;
    static constexpr int PendingWriteLimit = 16383;

    InteractiveProcess(int connectionID, int handle, const QString &commandLine, bool useTerminal,
                       QObject *parent);
    ~InteractiveProcess() override; // closes the shell

    QString type() const override { return QStringLiteral("IP"); }
    // Tells the PC (0x1301) when the shell was active, kills and reaps it, and marks it to
    // be deleted.
    void close() override;
    // The forced entries, HOME in the unit's "/root", and the prompt.
    void addEnvironmentVariables(QStringList &environment) const override;
    // The pump: input to the terminal, output to the PC, end of the shell or connection.
    void runSlice() override;
    // A shell speaks no process protocol.
    void sendProcessMessage(const Message &) override {}
    // 0x1302 input (replied) and 0x1304 resize; the rest is not the shell's.
    bool processMessage(const Message &message) override;

    int connectionID() const { return m_connectionID; }
    int inputBuffered() const { return m_input.dataAvailable(); }

protected:
    // Any program on the fixed search path or by absolute path: the PC's user holds the
    // right to run a shell.
    QString resolveProgram(const QString &commandLine, const QStringList &words,
                           QString *error) const override;
    // The unit's "/root" folder.
    QString workingFolder() const override;
    // The shell is killed at once.
    int quitWaitMs() const override { return 0; }

private:
    void send(const Message &message);
    // Reads one chunk; false when the stream ended (or failed).
    bool readChunk(int fd, QByteArray &bytes);

    int m_connectionID;
    SCircularBuffer m_input;
};
