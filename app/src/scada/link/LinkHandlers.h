// The dispatcher's table: one row per desktop command number with its handler and its
// access class. Command families add their rows in their own register function; the gates
// in front of the table never change for them.
#pragma once

#include <QHash>
#include <QList>

class Connection;
class ConnectionManager;
class Message;

// Everything a handler sees of one request. The connection is null for internal calls
// (no reply is sent then).
struct LinkRequest {
    ConnectionManager &manager;
    Connection *connection;
    const Message &message;

    // Replies on the asking connection; nothing for an internal call. A message that
    // cannot be built (too large for one frame) is logged and answered with the empty
    // reply when emptyOnFailure, else not at all.
    template <typename... Args> void reply(const char *format, Args &&...values) const;
    void replyEmpty() const;
    void replyFailed(const char *format, bool emptyOnFailure) const;
    void sendBuilt(const Message &built, const char *format, bool emptyOnFailure) const;
};

using LinkHandler = void (*)(const LinkRequest &request);

// Who may run a command beyond the gates. Every row states it: a command that only reads
// needs the login alone (loginOnly), one that changes the unit needs an item.
struct LinkAccess {
    enum Refusal {
        NoReply,      // refused silently after the log lines
        EmptyReply,   // the bare command number
        ZeroReply,    // "c" 0 under the command's number
        HandlerReply, // the row's own refusal reply (refuse)
    };
    enum Scope {
        Always,             // checked on every connection
        WhileUnitHasUsers,  // open while the unit has no user (so the first one can be made)
        WhileLoginEnforced, // open while the unit has no user or requires no login
    };
    const char *item = nullptr; // authorisation item needed (level 1 or more); null: none
    Scope scope = WhileLoginEnforced;
    const char *refusalText = nullptr; // "Unauthorized attempt to ..." for the log and data file
    Refusal refusal = ZeroReply;
    LinkHandler refuse = nullptr; // sends the refusal reply of a HandlerReply row
};

// A command that changes nothing on the unit: the gates alone.
LinkAccess loginOnly();
// A command that changes the unit: "Control" ("UserAdmin" implies it), refused with "c" 0.
LinkAccess controlAccess(const char *refusalText);
// A command that changes who may use the unit or the unit as a whole: "UserAdmin".
LinkAccess adminAccess(const char *refusalText, LinkAccess::Refusal refusal = LinkAccess::ZeroReply);

struct LinkHandlerRow {
    LinkHandler handler = nullptr;
    LinkAccess access;
};

class LinkHandlerTable
{
public:
    void add(int command, LinkHandler handler, const LinkAccess &access);
    const LinkHandlerRow *find(int command) const;
    // Gives a command's row the item it needs (nothing for a command without a row).
    void setItem(int command, const char *item);
    int size() const { return int(m_rows.size()); }
    // The command numbers in ascending order.
    QList<int> commands() const;

private:
    QHash<int, LinkHandlerRow> m_rows;
};

// The families' rows.
void registerSessionHandlers(LinkHandlerTable &table);      // handshake, login, users, debug watch
void registerSystemHandlers(LinkHandlerTable &table);       // system information, clock, properties
void registerConfigHandlers(LinkHandlerTable &table);       // settings, jobs, serial log, SNMP
void registerControlHandlers(LinkHandlerTable &table);      // shells, power, notifications, flash, wireless
void registerGaugeLineHandlers(LinkHandlerTable &table);    // gauge lines and waveforms
void registerCardHandlers(LinkHandlerTable &table);         // input, relay, hub and DGH cards
void registerModbusMasterHandlers(LinkHandlerTable &table); // MODBUS master card and slave types
void registerGaugeConfigHandlers(LinkHandlerTable &table);  // gauge settings, order, deletion
void registerCoefficientHandlers(LinkHandlerTable &table);  // coefficient files
void registerGaugeFileHandlers(LinkHandlerTable &table);    // gauge and diagnostic files
// Every family's rows: the dispatcher's whole table.
void registerAllHandlers(LinkHandlerTable &table);

#include "Connection.h"
#include "Message.h"

template <typename... Args> void LinkRequest::reply(const char *format, Args &&...values) const
{
    if (!connection)
        return;
    Message built;
    if (!built.construct(message.command(), format, std::forward<Args>(values)...)) {
        replyFailed(format, true);
        return;
    }
    connection->sendMessage(built);
}
