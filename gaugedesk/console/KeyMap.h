// Turns key events into the bytes a VT100 sends, and sends the decoder's replies.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

class QKeyEvent;

namespace Console
{
class Console;

class KeyMap : public QObject
{
    Q_OBJECT
public:
    // Key numbers of keys without a character: negated PC scan codes.
    enum KeyNumber {
        KeyUp = -72,
        KeyDown = -80,
        KeyRight = -77,
        KeyLeft = -75,
        KeyHome = -71,
        KeyEnd = -79,
        KeyPageUp = -73,
        KeyPageDown = -81,
    };
    enum CursorKeyMode {
        CursorNormal = 1,
        CursorApplication = 2,
    };

    explicit KeyMap(Console *console);

    // The byte a key gives, or -1 for none.
    int translateKey(QKeyEvent *ke) const;
    void sendKeyCode(int keyNumber);
    void sendString(const QString &text);
    void setCursorKeyMode(int mode) { cursorKeyMode_ = mode; }
    int cursorKeyMode() const { return cursorKeyMode_; }

    enum Counter { Shift, Control, Alt, Meta, CapsLock, NumLock, ScrollLock, Insert, CounterCount };
    int counter(Counter which) const { return held_[which]; }

public slots:
    virtual void keyPressed(QKeyEvent *ke);
    virtual void keyReleased(QKeyEvent *ke);

private:
    static int counterOf(int key);

    Console *console_;
    int held_[CounterCount] = {};
    int cursorKeyMode_ = CursorNormal;
    QHash<int, QByteArray> normal_;
    QHash<int, QByteArray> application_;
};
} // namespace Console
