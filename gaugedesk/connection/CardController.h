// Card controllers: the desktop's stand-in for one expansion card of the connected unit.
#pragma once

#include "DropNotes.h"
#include "Message.h"
#include "ReplyFormats.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

class SCADAConnection;
class CardPanel;

// A card's panel as its controller keeps it. A panel that is a Qt object is watched: once its
// parent has deleted it the holder is empty, so the controller neither uses it nor deletes it
// again.
template <typename Panel> class PanelPointer
{
public:
    PanelPointer &operator=(CardPanel *panel)
    {
        m_panel = dynamic_cast<Panel *>(panel);
        m_object = dynamic_cast<QObject *>(panel);
        m_watched = !m_object.isNull();
        return *this;
    }
    Panel *get() const { return m_watched && m_object.isNull() ? nullptr : m_panel; }
    operator Panel *() const { return get(); }
    Panel *operator->() const { return get(); }
    // Deletes the panel when it still lives; the holder is empty afterwards.
    void destroy()
    {
        delete get();
        *this = nullptr;
    }

private:
    Panel *m_panel = nullptr;
    QPointer<QObject> m_object;
    bool m_watched = false;
};

class CardController : public QObject
{
    Q_OBJECT
public:
    CardController(SCADAConnection *connection, int slot, QObject *parent = nullptr);
    ~CardController() override;

    virtual int cardType() = 0;
    // The card's panel under the parent, made by the desktop's panel hook; none without one.
    virtual CardPanel *createPanel(QObject *parent);

    SCADAConnection *connection() const { return m_connection; }
    int slot() const { return m_slot; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    // Writes count values into the card's registers from firstRegister on; false when not sent.
    // The unit answers only a refusal, told by registerWriteRefused.
    bool writeRegister(int firstRegister, const int *values, int count);
    bool writeRegister(int reg, int value);
    // Has the unit write its whole configuration (the card's slot rides along); false when not sent.
    bool saveConfiguration();

    // 1 once the controller holds what live values need; 0 while it waits.
    qint32 cardInfoComplete = 1;

public slots:
    virtual void handleNewMessage(Message *message);

signals:
    // The unit refused a register write (of any card: the refusal names no slot).
    void registerWriteRefused(QString text);

protected:
    // True when the message's format is one the reply table accepts for the reader; else
    // writes "<NAME> : BAD RETURN (format ...)".
    static bool replyFits(const Message *message, ReplyFormats::Reader reader = ReplyFormats::Reader::Card);

    SCADAConnection *m_connection;
    int m_slot;
    QString m_name;
    // Unit input this card dropped for exceeding a cap, noted once per kind.
    DropNotes m_drops;
};

// Cards that count as complete and ignore every message here: their controllers come with
// the desktop's card pages.
class PlaceholderCardController : public CardController
{
    Q_OBJECT
public:
    PlaceholderCardController(SCADAConnection *connection, int slot, int typeId, QObject *parent = nullptr)
        : CardController(connection, slot, parent), m_typeId(typeId)
    {
    }
    int cardType() override { return m_typeId; }

private:
    int m_typeId;
};

// The value-only cards: the DGH D5251 input module, the RD-1 reader and the sensor hub.
class DGHD5251InputCardController : public CardController
{
    Q_OBJECT
public:
    DGHD5251InputCardController(SCADAConnection *connection, int slot, QObject *parent = nullptr);
    ~DGHD5251InputCardController() override;
    int cardType() override;
    CardPanel *createPanel(QObject *parent) override;
public slots:
    void handleNewMessage(Message *message) override;

private:
    PanelPointer<CardPanel> m_panel;
};

class MorningstarRD1CardController : public CardController
{
    Q_OBJECT
public:
    MorningstarRD1CardController(SCADAConnection *connection, int slot, QObject *parent = nullptr);
    ~MorningstarRD1CardController() override;
    int cardType() override;
    CardPanel *createPanel(QObject *parent) override;
public slots:
    void handleNewMessage(Message *message) override;

private:
    PanelPointer<CardPanel> m_panel;
};

class TarvixCardController : public CardController
{
    Q_OBJECT
public:
    TarvixCardController(SCADAConnection *connection, int slot, QObject *parent = nullptr);
    ~TarvixCardController() override;
    int cardType() override;
    CardPanel *createPanel(QObject *parent) override;
    // Where the sensor names of a slot are kept; empty when a unit name is unusable.
    QString sensorNamesFile(int slot) const;
    // Asks the hub for its settings block; false when not sent.
    bool requestHubConfig();
    // Sends the hub a settings block; the hub's answer goes to the panel. An answer when no
    // write waits is dropped. False when not sent.
    bool setHubConfig(const QByteArray &block);
public slots:
    void handleNewMessage(Message *message) override;

private:
    PanelPointer<CardPanel> m_panel;
    bool m_configSetPending = false;
};
