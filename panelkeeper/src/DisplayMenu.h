// The base of every front-panel screen: its name, painting, updates, keys, values and
// tokens, and the drawing primitives for titled, paged lists.
#pragma once

#include "DisplayInterface.h"

#include <QObject>
#include <QString>

struct PubSubMessage;

class DisplayMenu : public QObject
{
    Q_OBJECT

public:
    enum InvertMode { InvertNone = 0, InvertSelected = 1 };

    explicit DisplayMenu(DisplayInterface *displayInterface);
    ~DisplayMenu() override = default;

    virtual void enter() {}
    virtual void leave() {}
    virtual QString menuName() const = 0;
    virtual void updateDisplay() = 0;
    virtual void repaintDisplay() = 0;
    virtual bool handleKey(DisplayInterface::Keys key) = 0;
    virtual bool handleToken(const QString &token, PubSubMessage *record);
    virtual void handleMnemonic(const QString &name, float value);
    virtual void handleMnemonic(const QString &name, int value);
    virtual void handleMnemonic(const QString &name, const QString &value);

    DisplayInterface *interface() const { return m_interface; }

    void drawTitle(int row, const QString &title, int page, int pageCount);
    void drawMenuItem(int x, int item, int firstRow, int lastRow, int selected, const QString &text);
    void drawMenuText(int x, int item, int firstRow, int lastRow, int selected, const QString &label,
                      const QString &value, InvertMode mode);

protected:
    // Writes text at (x, row) in a width mode.
    void textAt(int x, int row, const QString &text, int widthMode = 1);

private:
    DisplayInterface *m_interface;
};

// The payload of a record as bytes (empty for a record shorter than its header).
QByteArray recordPayload(const PubSubMessage *record);
// Text up to the first NUL (or the end).
QByteArray textUpToNul(const QByteArray &bytes);
