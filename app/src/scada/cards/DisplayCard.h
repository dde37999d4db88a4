// The front-panel display board (text 0xD0D00B01 or graphic 0xD0D10B01). The board is
// driven by panelkeeper; the card tells that process which menu to show and what static
// message to draw.
#pragma once

#include "ExpansionCard.h"
#include "PanelProtocol.h"

class DebugTextTarget;

class DisplayCard : public ExpansionCard
{
    Q_OBJECT

public:
    // cardType is the type the slot reports; the card reports it back from type().
    DisplayCard(int slot, quint32 cardType, QObject *parent);
    ~DisplayCard() override;

    quint32 type() const override { return _cardType; }
    QString typeName() const override { return QStringLiteral("DISPLAY"); }
    QString typeText() const override { return QStringLiteral("display"); }
    // Skips every child element (the card has no settings), then initialises.
    bool load(QXmlStreamReader &reader) override;
    // The empty element with its slot and type.
    bool save(QXmlStreamWriter &writer) const override;
    bool defaultSettings() override { return initialize(); }

    // Shows the named menu of the display process.
    void switchToMenu(const QString &menuName);
    // A static message: new queue, one addText per item, apply. The display process shows
    // nothing of a queue until it is applied.
    void staticMessage_newQueue();
    void staticMessage_addText(int x, int y, const QString &text, bool invert);
    void staticMessage_applyQueue();

public slots:
    // Logs the card's identification; always true.
    bool initialize();

private:
    void send(const class Message &message);

    DebugTextTarget *_debug; // "DisplayCard"
    quint32 _cardType;
};
