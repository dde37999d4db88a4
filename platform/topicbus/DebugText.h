// Debug lines and debug messages of a process, published on the bus under a label:
// texts on "DTT_" + label, messages on "DMT_" + label, for whoever watches the label.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdarg>

class Message;

#if defined(__GNUC__)
#define TOPICBUS_PRINTF(formatIndex, firstValue) __attribute__((format(printf, formatIndex, firstValue)))
#else
#define TOPICBUS_PRINTF(formatIndex, firstValue)
#endif

// A named source of debug lines. Each line is one record on "DTT_" + label: the text
// (at most maxTextLength bytes) followed by one zero byte. Lines are dropped while the
// process has no initialised PubSubInterface.
class DebugTextTarget
{
public:
    explicit DebugTextTarget(const QString &label);

    QString label() const { return m_label; }

    // Also writes each line, prefixed with the label, to the local echo (standard output
    // unless DebugText::setEchoFunction says otherwise). Starts as DebugText::localEcho().
    void setLocalEcho(bool echo) { m_localEcho = echo; }
    bool localEcho() const { return m_localEcho; }

    void send(const char *format, ...) TOPICBUS_PRINTF(2, 3);
    void sendv(const char *format, va_list values);
    // A line that is already text (no formatting).
    void sendText(const QByteArray &text);

private:
    QString m_label;
    QByteArray m_token;
    bool m_localEcho;
};

// A named source of debug messages: raw payloads on "DMT_" + label.
class DebugMessageTarget
{
public:
    explicit DebugMessageTarget(const QString &label);

    QString label() const { return m_label; }

    // Sends one record; the record's length or a negative errno.
    int send(const void *bytes, int length);
    int send(const Message &message);

private:
    QString m_label;
    QByteArray m_token;
};

class DebugText
{
public:
    // Longest text of one line; longer lines are cut.
    static constexpr int maxTextLength = 4095;

    // One line under a label, or through a target (a null target drops the line).
    static void send(const char *label, const char *format, ...) TOPICBUS_PRINTF(2, 3);
    static void send(const QString &label, const char *format, ...) TOPICBUS_PRINTF(2, 3);
    static void send(DebugTextTarget *target, const char *format, ...) TOPICBUS_PRINTF(2, 3);
    static void send(DebugTextTarget &target, const char *format, ...) TOPICBUS_PRINTF(2, 3);

    // The local echo of lines sent under a bare label, and the starting value of targets
    // created afterwards. Off at first: a library prints nothing unless asked.
    static void setLocalEcho(bool echo);
    static bool localEcho();

    // Where echoed lines go (null restores standard output).
    typedef void (*EchoFunction)(const QString &label, const QByteArray &text);
    static void setEchoFunction(EchoFunction function);

    // The printf-style text of one line, cut to maxTextLength bytes.
    static QByteArray format(const char *format, va_list values);

private:
    friend class DebugTextTarget;
    static void publish(const QByteArray &token, const QString &label, const QByteArray &text, bool echo);
};
