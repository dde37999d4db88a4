// The base of the console's decoders: bytes from the unit in, console operations out.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace Console
{
class Console;

class TerminalEmulator : public QObject
{
    Q_OBJECT
public:
    explicit TerminalEmulator(Console *console);

    virtual QString terminalType() const = 0;
    virtual void handlePipeDataIn(const QByteArray &data) = 0;

public slots:
    void pipeDataIn(const QByteArray &data) { handlePipeDataIn(data); }

protected:
    Console *console_;
};
} // namespace Console
