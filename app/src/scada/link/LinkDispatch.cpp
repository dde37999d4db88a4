// The dispatcher: the login gate, the customer-word handshake and gate, the relay of file
// commands to vaultkeeper, the access classes, then one handler per command number.
#include "ConnectionManager.h"

#include "Connection.h"
#include "FileItems.h"
#include "LinkHandlers.h"
#include "RelayGuard.h"
#include "UnitItems.h"

#include "System.h"

#include "LinkConstants.h"
#include "Message.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

using namespace LinkConstants;

namespace
{

// Commands a connection may send before it has logged in (where login is required).
bool allowedBeforeLogin(int command)
{
    // The login gate in processMessage runs before the handshake, so MESSAGE_CUSTOMER_TYPE has to
    // be listed here or a connection could not name its customer word until it had logged in.
    switch (command) {
    case MESSAGE_NOP:
    case MESSAGE_VERSION:
    case MESSAGE_SYSTEM_USER_INFO:
    case MESSAGE_CUSTOMER_TYPE:
    case MESSAGE_LOGIN_REQUEST:
    case MESSAGE_LOGIN_RESPONSE:
    case MESSAGE_CHECK_LOGIN_REQUIRED:
    case MESSAGE_GET_SYSTEM_INFO:
        return true;
    default:
        return false;
    }
}

bool isCustomerWord(const QString &word)
{
    return word == QLatin1String(CustomerWord) || word == QLatin1String(CustomerWordShort);
}

constexpr int RelayStackBytes = 768;

} // namespace

// ---- The handler table ----------------------------------------------------------------

void LinkHandlerTable::add(int command, LinkHandler handler, const LinkAccess &access)
{
    // insert() replaces the row of a number already present, so the last family to register a
    // command wins.
    m_rows.insert(command, LinkHandlerRow{handler, access});
}

const LinkHandlerRow *LinkHandlerTable::find(int command) const
{
    auto found = m_rows.constFind(command);
    // The pointer leads into the hash itself and holds only until the table is next changed.
    return found == m_rows.constEnd() ? nullptr : &found.value();
}

void LinkHandlerTable::setItem(int command, const char *item)
{
    auto found = m_rows.find(command);
    if (found != m_rows.end())
        found->access.item = item;
}

QList<int> LinkHandlerTable::commands() const
{
    QList<int> numbers = m_rows.keys();
    // QHash hands out its keys in no defined order.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

void registerAllHandlers(LinkHandlerTable &table)
{
    // The families come first because setItem() ignores a command that has no row yet; an item set
    // before its row would be lost.
    registerSessionHandlers(table);
    registerSystemHandlers(table);
    registerConfigHandlers(table);
    registerControlHandlers(table);
    registerGaugeLineHandlers(table);
    registerCardHandlers(table);
    registerModbusMasterHandlers(table);
    registerGaugeConfigHandlers(table);
    registerCoefficientHandlers(table);
    registerGaugeFileHandlers(table);
    // A command that changes a file of the file table needs the file's item.
    for (const FileItems::Row &row : FileItems::rows()) {
        // Only the item changes here; the row keeps the scope, refusal text and refusal kind its
        // family gave it.
        for (int command : row.commands)
            table.setItem(command, row.write);
    }
}

// ---- Access classes --------------------------------------------------------------------

LinkAccess loginOnly()
{
    // The item stays null, so mayRun() lets the command through. The silent refusal counts only
    // once setItem() has given such a row an item.
    LinkAccess access;
    access.refusal = LinkAccess::NoReply;
    return access;
}

LinkAccess controlAccess(const char *refusalText)
{
    // Scope and refusal keep the defaults of LinkAccess: open while login is not enforced, refused
    // with "c" 0.
    LinkAccess access;
    access.item = UnitItems::Control;
    access.refusalText = refusalText;
    return access;
}

LinkAccess adminAccess(const char *refusalText, LinkAccess::Refusal refusal)
{
    LinkAccess access;
    access.item = UnitItems::UserAdmin;
    access.refusalText = refusalText;
    access.refusal = refusal;
    return access;
}

void LinkRequest::replyEmpty() const
{
    if (connection)
        connection->sendMessage(message.command());
}

void LinkRequest::replyFailed(const char *format, bool emptyOnFailure) const
{
    manager.debug("reply 0x%X \"%s\" does not fit one frame, not sent", message.command(), format);
    if (emptyOnFailure)
        replyEmpty();
}

void LinkRequest::sendBuilt(const Message &built, const char *format, bool emptyOnFailure) const
{
    if (!connection)
        return;
    if (!built.isValid()) {
        replyFailed(format, emptyOnFailure);
        return;
    }
    connection->sendMessage(built);
}

// ---- Gates ------------------------------------------------------------------------------

bool ConnectionManager::loginEnforced(const Connection *connection) const
{
    // A unit that requires login but has no users stays open, since nobody could log in to create
    // the first one.
    return connection && g_pSystem && g_pSystem->requiresLogin() && g_pSystem->hasUsers() &&
           !connection->isLoggedIn();
}

bool ConnectionManager::isAdmitted(const Connection *connection) const
{
    return connection && isCustomerWord(connection->customerTypeID()) && !loginEnforced(connection);
}

void ConnectionManager::relayToStorage(Connection *connection, const Message &message)
{
    // The relayed block is the connection number in 4 little-endian bytes, then the message. A
    // message of 764 bytes makes 768 and still fits the stack buffer; one of 765 makes 769 and
    // goes to the heap.
    const int length = 4 + message.length();
    char stackBuffer[RelayStackBytes];
    QByteArray heapBuffer;
    char *buffer = stackBuffer;
    if (length > RelayStackBytes) {
        // heapBuffer is declared outside this block so that its storage outlives it and buffer is
        // still valid in publish().
        heapBuffer.resize(length);
        buffer = heapBuffer.data();
    }
    // Number 0 marks an internal request, which has no connection to answer.
    qToLittleEndian<qint32>(connection ? connection->connectionID() : 0, buffer);
    std::memcpy(buffer + 4, message.buffer(), size_t(message.length()));
    publish(QStringLiteral("Message.storage"), buffer, length);
}

namespace
{

// Charges what a request logs to its connection for as long as it is handled (an internal
// request inside another charges nothing, and the outer one's account comes back after it).
class LogAccountScope
{
public:
    LogAccountScope(const Connection *&current, QString &accessUser, const Connection *connection)
        : m_current(current), m_accessUser(accessUser), m_outer(current), m_outerAccessUser(accessUser)
    {
        // The initialisers have already saved the outer values, so the shared ones can be
        // overwritten here.
        m_current = connection;
        m_accessUser.clear();
    }
    ~LogAccountScope()
    {
        // Running in the destructor, this restores the outer account on every return path of
        // processMessage.
        m_current = m_outer;
        m_accessUser = m_outerAccessUser;
    }

private:
    const Connection *&m_current;
    QString &m_accessUser;
    const Connection *m_outer;
    QString m_outerAccessUser;
};

} // namespace

void ConnectionManager::processMessage(Connection *connection, const Message &message)
{
    // The scope object needs a name: an unnamed temporary would end with this statement and charge
    // nothing to the connection.
    const LogAccountScope logAccount(m_logConnection, m_logAccessUser, connection);
    const int command = message.command();
    debug("%d: message 0x%X", int(sliceTicks()), command);

    // A null connection is an internal request; it skips these gates, and further down the relay
    // guard and the access check as well.
    if (connection) {
        // Login gate.
        if (loginEnforced(connection) && !allowedBeforeLogin(command))
            return;
        // Handshake.
        if (command == MESSAGE_CUSTOMER_TYPE) {
            // The format is checked before parameter 0 is read as a string.
            if (std::strcmp(message.formatString(), "S") != 0) {
                debug("MESSAGE_CUSTOMER_TYPE : bad format!");
                return;
            }
            const QString word = QString::fromLatin1(message.parameterAsString(0));
            // The word is stored even before it is judged, because the customer gate below and
            // isAdmitted() test the stored word on later messages.
            connection->setCustomerTypeID(word);
            if (isCustomerWord(word)) {
                Message reply;
                if (reply.construct(MESSAGE_CUSTOMER_TYPE, "S", word.toLatin1()))
                    connection->sendMessage(reply);
            } else {
                debug("customer type refused, closing connectionID %d", connection->connectionID());
                // The connection is not touched after this call; the return below ends the
                // request.
                deleteConnection(connection->connectionID());
            }
            return;
        }
        // Customer gate.
        if (!isCustomerWord(connection->customerTypeID()))
            return;
    }

    // Relay of the file commands, after the user's right to the paths and handles named.
    if ((command & 0xFF00) == 0x1400) {
        // The mask keeps the high byte, so 0x1400 to 0x14FF are relayed: 0x1403 gives 0x1400,
        // while 0x1503 gives 0x1500 and goes on to the table.
        if (connection && !m_relayGuard.admits(*this, *connection, message))
            return;
        relayToStorage(connection, message);
        return;
    }

    // Handlers run only with g_pSystem set; the relay above does without it.
    if (!g_pSystem)
        return;
    const LinkHandlerRow *row = m_handlers.find(command);
    if (!row || !row->handler) {
        debug("UNRECOGNIZED command 0x%X!", command);
        return;
    }

    // The request holds references to the manager and the message, so a handler must not keep it
    // beyond this call.
    const LinkRequest request{*this, connection, message};
    if (connection && !mayRun(*connection, row->access)) {
        refuse(request, row->access);
        return;
    }
    row->handler(request);
}

bool ConnectionManager::accessOpen(int scope) const
{
    // On a unit that has users but requires no login, WhileUnitHasUsers still checks the item,
    // while WhileLoginEnforced is open. Without users both are open; Always never is.
    switch (scope) {
    case LinkAccess::Always:
        return false;
    case LinkAccess::WhileUnitHasUsers:
        return !g_pSystem || !g_pSystem->hasUsers();
    case LinkAccess::WhileLoginEnforced:
    default:
        return !g_pSystem || !g_pSystem->requiresLogin() || !g_pSystem->hasUsers();
    }
}

bool ConnectionManager::mayRun(const Connection &connection, const LinkAccess &access) const
{
    // The null test comes first, so holds() is asked only about a real item.
    return !access.item || accessOpen(access.scope) || UnitItems::holds(connection.user(), access.item);
}

void ConnectionManager::refuse(const LinkRequest &request, const LinkAccess &access)
{
    // A row without refusal text leaves only the debug line at the end.
    if (g_pSystem && access.refusalText) {
        g_pSystem->logSystemMessage(QString::fromLatin1(access.refusalText));
        g_pSystem->saveSystemDataFileMessage(access.refusalText);
    }
    const int command = request.message.command();
    switch (access.refusal) {
    case LinkAccess::NoReply:
        break;
    case LinkAccess::EmptyReply:
        request.replyEmpty();
        break;
    case LinkAccess::ZeroReply:
        request.reply("c", 0);
        break;
    // A HandlerReply row whose refuse is null sends no reply at all.
    case LinkAccess::HandlerReply:
        if (access.refuse)
            access.refuse(request);
        break;
    }
    debug("0x%X refused: the user lacks \"%s\"", command, access.item);
}
