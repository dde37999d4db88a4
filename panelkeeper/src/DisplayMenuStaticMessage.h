// "STATIC_MESSAGE": texts that scada places on the screen, shown whole once applied.
#pragma once

#include "DisplayMenu.h"

#include <QList>

// Holds one list of positioned texts being collected and one being shown; applyQueue is the step
// that moves the first into the second.
class DisplayMenuStaticMessage : public DisplayMenu
{
    Q_OBJECT

public:
    struct DrawEntry {
        int x;
        int y;
        QString text;
        bool invert;
    };

    explicit DisplayMenuStaticMessage(DisplayInterface *displayInterface);
    QString menuName() const override { return QStringLiteral("STATIC_MESSAGE"); }
    void updateDisplay() override;
    void repaintDisplay() override;
    bool handleKey(DisplayInterface::Keys) override { return false; }

    void newQueue();
    void drawText(int x, int y, const QString &text, bool invert);
    void applyQueue();

private:
    // What repaintDisplay draws, in list order; replaced whole by applyQueue.
    QList<DrawEntry> m_shown;
    QList<DrawEntry> m_pending;
    // Set by applyQueue and cleared by repaintDisplay, so a repaint from elsewhere also counts as
    // showing the message.
    bool m_newContent = false;
    qint64 m_lastRepaint; // monotonic seconds
};
