// The terminal state of the shell console: cells, cursor, style, scroll region, tab stops,
// code pages and modes, with the operations the decoder drives.
#pragma once

#include "ConsoleTypes.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QVector>

#include <memory>

class QKeyEvent;

namespace Console
{
class Screen;
class KeyMap;
class TermVT100;

class Console : public QObject
{
    Q_OBJECT
public:
    explicit Console(QObject *parent = nullptr);
    ~Console() override;

    int width() const { return width_; }
    int height() const { return height_; }
    const CursorPos &cursor() const { return cursor_; }
    Screen *screen() const { return screen_; }
    KeyMap *keyMap() const { return keyMap_; }
    TermVT100 *decoder() const { return decoder_; }
    Block &style() { return style_; }

    // Left, top, right, bottom cell coordinates, inclusive.
    QRect scrollRegion() const { return region_; }
    int scrollTop() const { return region_.top(); }
    int scrollBottom() const { return region_.bottom(); }
    void setScrollRegion(const QRect &region);

    void addTabStop(int column);
    void clearTabStops();
    // The smallest stop after column and before the last column, else the last column.
    int nextTabStop(int column) const;

    // Writes len bytes at the cursor (one run, no trace line per byte).
    void writeBytes(const char *text, int len);
    // Moves the cursor down one row, scrolling at the region's bottom or the last row.
    void lineFeed();
    // Up one row; at the top of the scroll region (or the screen) the region scrolls down.
    void reverseLineFeed();
    // The cursor's column becomes 0.
    void carriageReturn();
    // True while a character written into the last column waits for the next one to wrap.
    bool wrapPending() const { return wrapPending_; }

    // The rows of the active screen as text through the code page (one line per row, trailing
    // blanks dropped).
    QStringList rowTexts() const;

signals:
    void pipeDataOut(const QByteArray &data);

public slots:
    virtual bool resize(const QSize &size);
    virtual bool resize(int x, int y);
    virtual void clearScreen();
    virtual void setForegroundColor(Color color);
    virtual void setBackgroundColor(Color color);
    virtual void moveCursor(const CursorPos &pos);
    virtual void moveCursor(int x, int y);
    virtual void moveEnd();
    virtual void showCursor();
    virtual void hideCursor();
    virtual bool isCursorVisible() const;
    virtual void scrollLines(int linesToScroll = 1);
    virtual void eraseData(EraseDataType type);
    virtual void eraseLine(EraseLineType type);
    virtual void writeChar(Block *block, int character);
    virtual void writeText(const char *text);
    virtual void writeDoubleChar(const char *text);
    virtual void keyDataOut(const QByteArray &data);
    virtual void pipeDataIn(const QByteArray &data);

    void moveCursorRelative(int dx, int dy);
    void keyPressed(QKeyEvent *ke);
    void keyReleased(QKeyEvent *ke);
    Block currentStyle() const { return style_; }
    void setCodePage(int page);
    int codePageCharacter(int in) const;
    void assignCodePageValue(int page, int in, int out);
    void clearCodePage(int page);
    bool usingAlternateScreen() const;
    void setAlternateScreen(bool alternate);
    bool autoWrap() const { return autoWrap_; }
    void setAutoWrap(bool autoWrap);
    bool insertMode() const { return insertMode_; }
    void setInsertMode(bool insert) { insertMode_ = insert; }

private:
    void blankCells(Block *from, int count);
    void setDefaultTabStops();
    static int pageIndex(int page) { return page < 0 ? 0 : (page > 1 ? 1 : page); }

    Screen *screen_ = nullptr;
    KeyMap *keyMap_ = nullptr;
    TermVT100 *decoder_ = nullptr;
    Block style_{0, DefaultForeground, DefaultBackground, 0};
    CursorPos cursor_;
    int width_ = 80;
    int height_ = 25;
    QRect region_{QPoint(0, 0), QPoint(79, 24)};
    QVector<int> tabStops_;
    // Display codes of the bytes, per page; -1 where the page has no entry.
    int codePages_[2][256];
    QHash<int, int> codePageExtra_[2];
    int codePage_ = 0;
    bool cursorVisible_ = true;
    bool autoWrap_ = true;
    bool insertMode_ = false;
    bool wrapPending_ = false;
};
} // namespace Console
