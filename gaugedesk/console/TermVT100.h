// VT100 decoder: control characters, escape and control sequences onto the console.
#pragma once

#include "ConsoleTypes.h"
#include "TerminalEmulator.h"

namespace Console
{
class TermVT100 : public TerminalEmulator
{
    Q_OBJECT
public:
    explicit TermVT100(Console *console);

    QString terminalType() const override { return QStringLiteral("VT100"); }
    void handlePipeDataIn(const QByteArray &data) override;

private:
    static constexpr int BufferSize = 64;

    void handleByte(unsigned char byte);
    void singleByte(unsigned char byte);
    void escapeSequence();
    void controlSequence(int textStart);
    void execute(char final, const char *text, int textLen);
    void selectGraphicRendition(const char *text, int textLen);
    void scrollRegion(int n, int m, int o, int p);
    void deleteChars(int count);
    void eraseChars(int count);
    void reply(const QString &text);
    void clearBuffer()
    {
        fill_ = 0;
        buffer_[0] = 0;
    }

    char buffer_[BufferSize + 1];
    int fill_ = 0;
    CursorPos savedCursor_;
    Block savedStyle_{0, DefaultForeground, DefaultBackground, 0};
};
} // namespace Console
