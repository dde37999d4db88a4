/*
 * Turns key presses into bytes and hands them to the console's keyDataOut. A press is tried in a
 * fixed order: keys with a key number go to sendKeyCode, modifier and lock keys change the
 * counters in held_, and what is left goes through translateKey to become one byte. The cursor key
 * mode, set by the decoder, picks the table of arrow sequences.
 */
#include "KeyMap.h"

#include "Console.h"
#include "ConsoleLog.h"

#include <QtGui/QKeyEvent>

namespace Console
{
namespace
{
// Alt combinations of the letters A-Z and of F1-F12: negated PC scan codes.
constexpr int AltLetter[26] = {-30, -48, -46, -32, -18, -33, -34, -35, -23, -36, -37, -38, -50,
                               -49, -24, -25, -16, -19, -31, -20, -22, -47, -17, -45, -21, -44};
constexpr int AltFunction[12] = {-104, -105, -106, -107, -108, -109, -110, -111, -112, -113, -139, -140};
constexpr int PlainFunction[12] = {-59, -60, -61, -62, -63, -64, -65, -66, -67, -68, -133, -134};
} // namespace

KeyMap::KeyMap(Console *console) : QObject(console), console_(console)
{
    // The arrows have two sets of sequences, ESC [ and ESC O; private mode 1 of the decoder
    // switches between them through setCursorKeyMode.
    normal_.insert(KeyUp, QByteArrayLiteral("\033[A"));
    normal_.insert(KeyDown, QByteArrayLiteral("\033[B"));
    normal_.insert(KeyRight, QByteArrayLiteral("\033[C"));
    normal_.insert(KeyLeft, QByteArrayLiteral("\033[D"));
    application_.insert(KeyUp, QByteArrayLiteral("\033OA"));
    application_.insert(KeyDown, QByteArrayLiteral("\033OB"));
    application_.insert(KeyRight, QByteArrayLiteral("\033OC"));
    application_.insert(KeyLeft, QByteArrayLiteral("\033OD"));
}

int KeyMap::counterOf(int key)
{
    switch (key) {
    case Qt::Key_Shift:
        return Shift;
    case Qt::Key_Control:
        return Control;
    case Qt::Key_Alt:
        return Alt;
    case Qt::Key_Meta:
        return Meta;
    case Qt::Key_CapsLock:
        return CapsLock;
    case Qt::Key_NumLock:
        return NumLock;
    case Qt::Key_ScrollLock:
        return ScrollLock;
    case Qt::Key_Insert:
        return Insert;
    default:
        return -1;
    }
}

void KeyMap::keyPressed(QKeyEvent *ke)
{
    const int key = ke->key();
    // The counter misses a modifier that went down before the widget had the focus, so the event's
    // own modifiers count too.
    const bool alt = held_[Alt] > 0 || (ke->modifiers() & Qt::AltModifier);
    int number = -1;
    // The letter is the index: Alt-C is 0x43 - 0x41 = 2, which gives -46. F3 below gives entry 2
    // of its table, -61.
    if (alt && key >= Qt::Key_A && key <= Qt::Key_Z)
        number = AltLetter[key - Qt::Key_A];
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        number = PlainFunction[key - Qt::Key_F1];
    (void)AltFunction;
    switch (key) {
    case Qt::Key_Home:
        sendKeyCode(KeyHome);
        return;
    case Qt::Key_End:
        sendKeyCode(KeyEnd);
        return;
    case Qt::Key_Left:
        sendKeyCode(KeyLeft);
        return;
    case Qt::Key_Up:
        sendKeyCode(KeyUp);
        return;
    case Qt::Key_Right:
        sendKeyCode(KeyRight);
        return;
    case Qt::Key_Down:
        sendKeyCode(KeyDown);
        return;
    case Qt::Key_PageUp:
        sendKeyCode(KeyPageUp);
        return;
    case Qt::Key_PageDown:
        sendKeyCode(KeyPageDown);
        return;
    default:
        break;
    }
    // The table values are all below -1, so -1 can stand for a key without a number.
    if (number < -1) {
        sendKeyCode(number);
        return;
    }
    // The names follow the order of the Counter enum, since counterOf's result indexes both this
    // table and held_.
    static const char *const names[CounterCount] = {"Key_Shift",      "Key_Control",  "Key_Alt",
                                                    "Key_Meta",       "Key_CapsLock", "Key_NumLock",
                                                    "Key_ScrollLock", "Key_Insert"};
    const int which = counterOf(key);
    if (which >= 0) {
        qCDebug(lcConsoleTraffic, "%s", names[which]);
        ++held_[which];
        return;
    }
    const int byte = translateKey(ke);
    // Byte 0 is a real result, from Ctrl-@ or Pause, so the test must let it through; -1 means
    // nothing to send.
    if (byte >= 0)
        console_->keyDataOut(QByteArray(1, static_cast<char>(byte & 0xFF)));
}

void KeyMap::keyReleased(QKeyEvent *ke)
{
    const int which = counterOf(ke->key());
    // A release without its press (focus came in with the key down) leaves the count at 0.
    if (which >= 0 && held_[which] > 0)
        --held_[which];
}

int KeyMap::translateKey(QKeyEvent *ke) const
{
    const int key = ke->key();
    const bool control = held_[Control] > 0 || (ke->modifiers() & Qt::ControlModifier);
    if (control) {
        // Control takes 0x40 off the key code: Ctrl-C is 0x43 - 0x40 = 0x03, and Ctrl-[ gives
        // 0x1B, the same byte as Escape.
        if (key >= 0x40 && key <= 0x5F) {
            qCDebug(lcConsoleTraffic, "Sending Ctrl-%c", key);
            return key - 0x40;
        }
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace)
            return 0x7F;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const bool shift = held_[Shift] > 0 || (ke->modifiers() & Qt::ShiftModifier);
        const bool caps = held_[CapsLock] > 0;
        // Qt gives a letter key its upper-case code whatever the shift state, so the case is
        // worked out here: A is 0x41, and adding 0x20 gives 0x61, a lower-case a. Shift and the
        // CapsLock counter together cancel out.
        return shift != caps ? key : key + 0x20;
    }
    // Qt's codes for these keys equal their ASCII codes, and shifted signs have codes of their
    // own, so no shift handling is needed.
    if (key >= 0x20 && key <= 0x7E)
        return key;
    switch (key) {
    case Qt::Key_Escape:
        return 0x1B;
    case Qt::Key_Tab:
        return 0x09;
    case Qt::Key_Backspace:
        return 0x08;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 0x0A;
    case Qt::Key_Delete:
        return 0x7F;
    case Qt::Key_Pause:
        return 0x00;
    case Qt::Key_Backtab:
        return -1;
    default:
        qCDebug(lcConsole, "UNMAPPED KEY %d", key);
        return key & 0xFF;
    }
}

void KeyMap::sendKeyCode(int keyNumber)
{
    const auto &table = cursorKeyMode_ == CursorApplication ? application_ : normal_;
    const auto it = table.constFind(keyNumber);
    // A number that the table in use has no sequence for sends nothing.
    if (it == table.constEnd())
        return;
    qCDebug(lcConsoleTraffic, "Translated key to \"%s\" [%s]", it->constData(), it->toHex().constData());
    console_->keyDataOut(*it);
}

void KeyMap::sendString(const QString &text)
{
    console_->keyDataOut(text.toLatin1());
}
} // namespace Console
