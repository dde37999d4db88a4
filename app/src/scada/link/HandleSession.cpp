// Handlers of the opening commands: version, local user, login, authorisation query, user
// management, register write and debug watch.
#include "Connection.h"
#include "ConnectionManager.h"
#include "LinkHandlers.h"
#include "LinkText.h"
#include "UnitItems.h"
#include "UserKey.h"

#include "System.h"
#include "cards/DriverInterface.h"

#include "LinkConstants.h"
#include "Message.h"
#include "PubSubInterface.h"

#include <QVector>

#include <algorithm>

#include <cstring>

using namespace LinkConstants;

namespace
{

// Answers the commands that open and govern a session: version and user exchange, login, user
// management, register writes and debug watches. A login takes two requests: the first stores
// random bytes on the connection and sends them, the second takes them off again and compares the
// client's response with one computed from the user's key. User changes are prepared on a copy of
// the user list, put in force and saved together, and then carried over to the open sessions of
// that name. The challenge on the connection and the system's user list are what one request
// leaves for the next.
constexpr int ChallengeBytes = 20;
// The connection is closed with the fifth refusal counted on it. Responses held back, refused
// unchecked or turned down at admission are not counted there.
constexpr int LoginRefusalsBeforeClose = 5;

// Latin-1 maps each byte to one character, so the decoding cannot fail whatever bytes arrive.
QString text(const Message &message, int index)
{
    return QString::fromLatin1(message.parameterAsString(index));
}

// A change of users, charged to the acting user's (or, on a unit without users, the
// named user's) share of the log only.
void logUserChange(const LinkRequest &request, const QString &named, const QString &line)
{
    if (!g_pSystem)
        return;
    const bool actor = request.connection && request.connection->isLoggedIn();
    // Set before the lines are written, so that they fall under this charge.
    request.manager.chargeLogAsAccess(actor ? request.connection->user().name() : named);
    g_pSystem->logSystemMessage(line);
    g_pSystem->saveSystemDataFileMessage(line.toLatin1().constData());
}

// An empty dataFileLine keeps the event out of the data file and leaves it in the system log
// alone, as for a login refused at admission.
void logEvent(const QString &logLine, const QString &dataFileLine)
{
    if (!g_pSystem)
        return;
    g_pSystem->logSystemMessage(logLine);
    if (!dataFileLine.isEmpty())
        g_pSystem->saveSystemDataFileMessage(dataFileLine.toLatin1().constData());
}

// Has no effect and sends no reply; it gives the command an entry in the table.
void handleNop(const LinkRequest &) {}

void handleWriteRegister(const LinkRequest &request)
{
    const Message &message = request.message;
    if (!message.formatIs("csA")) {
        request.manager.debug("WRITE_REGISTER: invalid message format!");
        return;
    }
    const int slot = message.parameterAsInt8(0);
    // Register numbers from 0x8000 up arrive negative, and the cast restores them: -32767 becomes
    // 0x8001.
    const quint16 reg = quint16(message.parameterAsInt16(1));
    int count = 0;
    const qint32 *values = message.parameterAsInt32Array(2, &count);
    // The value is logged only for a single word, where values[0] is sure to exist; for a longer
    // or empty array the line gives the count.
    if (count == 1)
        request.manager.debug("WRITE_REGISTER s%d 0x%04X = 0x%04X", slot, reg, unsigned(values[0]));
    else
        request.manager.debug("WRITE_REGISTER s%d 0x%04X %d words", slot, reg, count);
    // An empty array is logged above but not written. No reply is sent from here in either case.
    if (g_pSystem && g_pSystem->driverInterface() && count > 0) {
        // The driver is given unsigned words, so the values are copied with their bits unchanged:
        // -1 becomes 0xFFFFFFFF.
        QVector<quint32> words(count);
        for (int i = 0; i < count; ++i)
            words[i] = quint32(values[i]);
        g_pSystem->driverInterface()->writeRegister(slot, reg, count, words.constData());
    }
}

void handleReadRegister(const LinkRequest &request)
{
    request.manager.debug("READ_REGISTER NOT IMPLEMENTED");
}

void handleVersion(const LinkRequest &request)
{
    const Message &message = request.message;
    if (!message.formatIs("S")) {
        request.manager.debug("MESSAGE_VERSION: bad format!");
        return;
    }
    const QString version = text(message, 0);
    // The version is noted on the connection and also handed to the system. A request without a
    // connection still gets the unit's own version, while one of a wrong format gets no reply.
    if (request.connection)
        request.connection->setVersion(version);
    if (g_pSystem)
        g_pSystem->setLastPCVersion(version);
    request.reply("S", UnitVersionText);
}

void handleUserInfo(const LinkRequest &request)
{
    const Message &message = request.message;
    // Only the first five texts are tested, so a message that carries further parameters after
    // them is accepted too.
    if (!message.formatBegins("SSSSS")) {
        request.manager.debug("MESSAGE_SYSTEM_USER_INFO: bad format!");
        return;
    }
    if (request.connection)
        request.connection->setLocalUserInfo(text(message, 0), text(message, 1), text(message, 2),
                                             text(message, 3), text(message, 4));
    request.reply("c", 1);
}

// Used for a plain login request and for the query whether a login is needed. Each call replaces
// the challenge stored before, so a response to an older one no longer fits.
void sendChallenge(const LinkRequest &request)
{
    if (!request.connection)
        return;
    const QByteArray challenge = UserKey::randomBytes(ChallengeBytes);
    // With too few random bytes nothing is stored and nothing is sent, so no login can be built on
    // a short challenge.
    if (challenge.size() != ChallengeBytes) {
        request.manager.debug("no random source for a login challenge");
        return;
    }
    // Stored before it is sent, so that the client's response finds it in place.
    request.connection->setChallenge(challenge);
    if (g_pSystem)
        g_pSystem->logSystemMessage(QStringLiteral("Login request initiated."));
    Message reply;
    // The command is fixed and not taken from the request, because the message also answers
    // MESSAGE_CHECK_LOGIN_REQUIRED.
    if (reply.construct(MESSAGE_LOGIN_REQUEST, "B", challenge))
        request.connection->sendMessage(reply);
}

void handleLoginRequest(const LinkRequest &request)
{
    sendChallenge(request);
}

void handleCheckLoginRequired(const LinkRequest &request)
{
    // No login is asked for when the unit does not require one or has no user who could log in;
    // the client then gets 0. Otherwise the challenge itself is the answer.
    if (!g_pSystem || !g_pSystem->requiresLogin() || !g_pSystem->hasUsers()) {
        logEvent(QStringLiteral("Login not required."),
                 QStringLiteral("Connection established (login not required)"));
        request.reply("c", 0);
        return;
    }
    sendChallenge(request);
}

// The steps build on their order: the challenge is used up, the guard is asked about the source
// address, the response is checked, and only then is the session admitted. Each refusal after the
// format test is answered with the same 0, so the reason shows in the logs and not on the link.
void handleLoginResponse(const LinkRequest &request)
{
    const Message &message = request.message;
    if (!message.formatIs("SB")) {
        request.manager.debug("MESSAGE_LOGIN_RESPONSE: bad format!");
        return;
    }
    Connection *connection = request.connection;
    if (!connection || !g_pSystem)
        return;
    const QString name = text(message, 0);
    int length = 0;
    const char *response = message.parameterAsBLOB(1, &length);
    // Read once, so that the guard calls below all judge the same moment.
    const quint32 now = request.manager.sliceTicks();

    // One response per challenge.
    const QByteArray challenge = connection->challenge();
    // Cleared before the checks that follow can return, so a response that is held back or refused
    // uses up its challenge as well. The client has to request a new one for its next try.
    connection->setChallenge(QByteArray());

    // The hold after a refusal belongs to the source address, not to the connection.
    LoginGuard &guard = request.manager.loginGuard();
    if (guard.held(connection->source(), now)) {
        request.manager.debug("login response of connectionID %d held back after a refusal from its address",
                              connection->connectionID());
        // The response was not looked at, so it counts as refused but neither as a wrong password
        // nor towards closing the connection.
        guard.countRefused(now);
        request.reply("c", 0);
        return;
    }
    // Asked before the response is compared, so a refusal at this point says nothing about whether
    // the password was right.
    if (!guard.mayCheck(connection->source(), now)) {
        request.manager.debug(
            "login response of connectionID %d refused unchecked: its address guessed wrong and "
            "the minute's wrong passwords are spent",
            connection->connectionID());
        guard.countRefused(now);
        request.reply("c", 0);
        return;
    }

    UserObject user;
    bool accepted = false;
    // A challenge that was never sent or is already used up is empty and fails the size test.
    // That, an unknown user and a response of another length all leave accepted false and end like
    // a wrong password, so the client cannot tell which it was.
    if (challenge.size() == ChallengeBytes && g_pSystem->findUser(name, user) && length == 20) {
        // The stored key is turned back into the password, because the expected response is
        // computed from the password together with this one challenge.
        const QByteArray password = UserKey::decryptKey(user.key(), UserKey::loginKey());
        const QByteArray expected = UserKey::loginResponse(password, challenge);
        accepted = expected == QByteArray(response, length);
    }
    QString why;
    // Admission is asked only after a right response and can still refuse, giving its reason in
    // why for the log. As the password was right, neither the guard nor the connection counts this
    // refusal.
    if (accepted && !request.manager.admitSession(*connection, user, &why)) {
        request.manager.chargeLogAsAccess(name);
        logEvent(QStringLiteral("LOGIN AS USER \"%1\" REFUSED: %2").arg(escapeControlCharacters(name), why),
                 QString());
        request.reply("c", 0);
        return;
    }
    if (accepted) {
        request.manager.chargeLogAsAccess(name);
        const QString shownName = escapeControlCharacters(name);
        logEvent(QStringLiteral("LOGIN AS USER \"%1\" SUCCESSFUL").arg(shownName),
                 QStringLiteral("Connection from user \"%1\"").arg(shownName));
        // The user is set before the 1 goes out, so a request the client sends on seeing that
        // reply already finds the login in place.
        connection->setUser(user);
        request.reply("c", 1);
        return;
    }
    // This name has proved nothing, so the log is not charged to it as it is after a right
    // password.
    const QString refusedName = loggedField(name);
    logEvent(QStringLiteral("BAD LOGIN FOR USER \"%1\"").arg(refusedName),
             QStringLiteral("FAILED LOGIN ATTEMPT for user \"%1\"").arg(refusedName));
    // The refusal is noted in two places: on the connection, which decides about closing it, and
    // in the guard under the source address, which outlasts a reconnect.
    connection->countLoginRefusal();
    guard.noteRefusal(connection->source(), now);
    guard.countWrongPassword(now);
    guard.countRefused(now);
    request.reply("c", 0);
    // The closing comes last, after the reply has gone out, because the connection must not be
    // used any more once it is deleted.
    if (connection->loginRefusals() >= LoginRefusalsBeforeClose) {
        request.manager.debug("connectionID %d refused %d times, closing it", connection->connectionID(),
                              connection->loginRefusals());
        request.manager.deleteConnection(connection->connectionID());
    }
}

void handleGetAuth(const LinkRequest &request)
{
    request.manager.debug("MESASGE_GET_AUTH");
    const QByteArray item = QByteArray(request.message.parameterAsString(0));
    // Without a connection there is no user to judge, and the level is 0. The item is echoed in
    // the reply so that the client can match the answer to its question.
    const int level = request.connection
                          ? UnitItems::effectiveLevel(request.connection->user(), QString::fromLatin1(item))
                          : 0;
    request.reply("Si", item, level);
}

// A function of its own, so that it serves both as a direct test and as the predicate for a whole
// user list.
bool holdsUserAdmin(const UserObject &user)
{
    return UnitItems::holds(user, UnitItems::UserAdmin);
}

// User management is open to anyone while the unit has no user, then to "UserAdmin".
bool mayManageUsers(const LinkRequest &request)
{
    // A true result therefore also means that the system object exists; the user handlers rely on
    // this and use it without a test of their own.
    if (!g_pSystem)
        return false;
    if (!g_pSystem->hasUsers())
        return true;
    return request.connection && holdsUserAdmin(request.connection->user());
}

// A unit with users must keep one that can manage them.
bool leavesAnAdministrator(const QList<UserObject> &users)
{
    // Deleting the last user leaves an empty list and is allowed, which opens user management
    // again. With two users of whom one holds "UserAdmin", deleting that one is refused.
    return users.isEmpty() || std::any_of(users.cbegin(), users.cend(), holdsUserAdmin);
}

// Names are compared exactly, upper and lower case included. Callers compare the size of the
// result with the old list to learn whether the name was there.
QList<UserObject> withoutUser(const QList<UserObject> &users, const QString &name)
{
    QList<UserObject> kept;
    for (const UserObject &user : users)
        if (user.name() != name)
            kept.append(user);
    return kept;
}

// Puts the changed list in force and saves it; when the save fails the old list stays in
// force and false is returned.
bool commitUsers(const LinkRequest &request, const QList<UserObject> &changed, const char *what)
{
    // A full copy taken before the assignment, as it is what a failed save puts back.
    const QList<UserObject> before = g_pSystem->users();
    // users() gives the system's own list, so this changes what is in force. It has to come before
    // the save, which is not handed the list.
    g_pSystem->users() = changed;
    if (g_pSystem->save(QString()))
        return true;
    g_pSystem->users() = before;
    request.manager.debug("%s: the configuration could not be saved, nothing changed", what);
    return false;
}

// Every open session of the name is judged by the user list as it stands now: refreshed
// with the saved user, or, where the name was deleted or replaced (a new password), closed;
// the asking connection itself stays open and is refreshed, or logged out when its user is gone.
void refreshSessionsOf(const LinkRequest &request, const QString &name, bool closeOthers)
{
    // Stops an empty name from matching connections on which no user is logged in.
    if (name.isEmpty())
        return;
    UserObject current;
    const bool exists = g_pSystem->findUser(name, current);
    // The ids are collected first and the connections deleted after the loop, so the list being
    // walked does not change underway.
    QList<int> closing;
    for (Connection *connection : request.manager.openConnections()) {
        if (connection->user().name() != name)
            continue;
        // After a new password or a deletion the other sessions are closed. After a change of
        // authorisation closeOthers is false, so they stay open and get the new rights in the
        // branch below.
        if (connection != request.connection && (closeOthers || !exists))
            closing.append(connection->connectionID());
        else {
            // The user is set first, so that rightsChanged finds the new rights on the connection.
            connection->setUser(exists ? current : UserObject());
            request.manager.rightsChanged(*connection);
        }
    }
    for (int id : closing) {
        request.manager.debug("connectionID %d was logged in as a changed user, closing it", id);
        request.manager.deleteConnection(id);
    }
}

void handleCreateUser(const LinkRequest &request)
{
    if (!mayManageUsers(request)) {
        request.reply("c", 0);
        return;
    }
    const Message &message = request.message;
    const QString name = text(message, 0);
    if (name.isEmpty()) {
        request.manager.debug("MESSAGE_CREATE_USER: no user name, nothing created");
        request.reply("c", 0);
        return;
    }
    const QString password = text(message, 1);
    // Only a value above 0 makes an administrator; a byte of 0xFF reads as -1 and does not.
    const bool admin = message.parameterAsInt8(2) > 0;
    UserObject user;
    user.setName(name);
    user.setKey(UserKey::makeKey(password, UserKey::loginKey()));
    // An administrator starts with both items. Other users start with none and get theirs through
    // the authorisation command.
    if (admin) {
        user.setAuthorization(QLatin1String(UnitItems::UserAdmin), 1);
        user.setAuthorization(QLatin1String(UnitItems::Control), 1);
    }
    // A known name is replaced, not refused: the old entry goes with its authorisations, and the
    // new one joins at the end of the list.
    QList<UserObject> changed = withoutUser(g_pSystem->users(), name);
    // Must be worked out before the append. With three users, a known name leaves two and gives
    // true, while a new name leaves three and gives false.
    const bool replaces = changed.size() != g_pSystem->users().size();
    changed.append(user);
    // Catches two cases: the first user of a unit created without the admin flag, and the only
    // administrator replaced by an ordinary user.
    if (!leavesAnAdministrator(changed)) {
        request.manager.debug("MESSAGE_CREATE_USER: no user administrator would remain, refused");
        request.reply("c", 0);
        return;
    }
    if (!commitUsers(request, changed, "MESSAGE_CREATE_USER")) {
        request.reply("c", 0);
        return;
    }
    logUserChange(
        request, name,
        QStringLiteral("Created user \"%1\" (isAdmin = %2).")
            .arg(escapeControlCharacters(name), admin ? QStringLiteral("yes") : QStringLiteral("no")));
    // Sessions of this name can be open only if the user existed before; they were opened with the
    // old password, so the others are closed.
    if (replaces)
        refreshSessionsOf(request, name, true);
    request.reply("c", 1);
}

void handleDeleteUser(const LinkRequest &request)
{
    if (!mayManageUsers(request)) {
        request.reply("c", 0);
        return;
    }
    const QString name = text(request.message, 0);
    const QList<UserObject> changed = withoutUser(g_pSystem->users(), name);
    // An unchanged size means that no user has this name, and nothing is saved or logged.
    if (changed.size() == g_pSystem->users().size()) {
        request.reply("c", 0);
        return;
    }
    if (!leavesAnAdministrator(changed)) {
        request.manager.debug("MESSAGE_DELETE_USER: no user administrator would remain, refused");
        request.reply("c", 0);
        return;
    }
    if (!commitUsers(request, changed, "MESSAGE_DELETE_USER")) {
        request.reply("c", 0);
        return;
    }
    // Logged before the sessions are refreshed, because a user who deletes their own name is
    // logged out by the refresh and could no longer be charged for the line.
    logUserChange(request, name, QStringLiteral("Deleted user \"%1\".").arg(escapeControlCharacters(name)));
    refreshSessionsOf(request, name, true);
    request.reply("c", 1);
}

void handleSetUserAuth(const LinkRequest &request)
{
    request.manager.debug("MESASGE_SET_USER_AUTH");
    if (!mayManageUsers(request)) {
        request.reply("c", 0);
        return;
    }
    const QString name = text(request.message, 0);
    const QString item = text(request.message, 1);
    const int level = request.message.parameterAsInt32(2);
    bool found = false;
    // The loop works on a copy, so the list in force stays as it is until commitUsers takes over
    // the new one.
    QList<UserObject> changed = g_pSystem->users();
    for (UserObject &user : changed) {
        if (user.name() == name) {
            user.setAuthorization(item, level);
            found = true;
        }
    }
    // Refuses to take "UserAdmin" from its last holder, including a user who lowers their own
    // level.
    if (found && !leavesAnAdministrator(changed)) {
        request.manager.debug("MESASGE_SET_USER_AUTH: no user administrator would remain, refused");
        request.reply("c", 0);
        return;
    }
    if (found && !commitUsers(request, changed, "MESASGE_SET_USER_AUTH")) {
        request.reply("c", 0);
        return;
    }
    if (found) {
        // With false the sessions of this user stay open and go on with the new level at once,
        // since the password is unchanged.
        refreshSessionsOf(request, name, false);
        logUserChange(request, name,
                      QStringLiteral("Changed user \"%1\" authorization level \"%2\" to %3.")
                          .arg(escapeControlCharacters(name), escapeControlCharacters(item))
                          .arg(level));
    }
    request.reply("c", found ? 1 : 0);
}

// Leaves a debug line only: no login state is touched and no reply is sent.
void handleHandshakeComplete(const LinkRequest &request)
{
    request.manager.debug("MESASGE_AUTH_HANDSHAKE_COMPLETE");
}

void handleDebugWatch(const LinkRequest &request)
{
    if (!g_pSystem)
        return;
    const QString label = text(request.message, 0);
    PubSubInterface *bus = g_pSystem->pubSubInterface();
    // Without a running bus the request is dropped with no reply; the client gets none from this
    // handler after a successful change either.
    if (!bus || !bus->isInitialized())
        return;
    // Texts and messages are wanted separately, so watching a label as one does not watch it as
    // the other, and each needs its own unwatch command.
    switch (request.message.command()) {
    case MESSAGE_WATCH_DEBUG_TEXT:
        bus->addWantedDebugText(label);
        break;
    case MESSAGE_UNWATCH_DEBUG_TEXT:
        bus->removeWantedDebugText(label);
        break;
    case MESSAGE_WATCH_DEBUG_MESSAGES:
        bus->addWantedDebugMessage(label);
        break;
    case MESSAGE_UNWATCH_DEBUG_MESSAGES:
        bus->removeWantedDebugMessage(label);
        break;
    default:
        break;
    }
}

} // namespace

void registerSessionHandlers(LinkHandlerTable &table)
{
    // Debug watching has its own item and the scope Always, so unlike user management it is not
    // opened up by a unit without users.
    LinkAccess debugAccess;
    debugAccess.item = UnitItems::DebugMessages;
    debugAccess.scope = LinkAccess::Always;
    debugAccess.refusalText = "Unauthorized attempt to watch debug messages!";

    // User management stays open while the unit has no user, so the first one can be made.
    auto userAccess = [](const char *refusalText) {
        // Starts from the ordinary admin access and changes nothing but its scope. mayManageUsers
        // applies the same rule inside the handlers, so the two have to be changed together.
        LinkAccess access = adminAccess(refusalText);
        access.scope = LinkAccess::WhileUnitHasUsers;
        return access;
    };

    table.add(MESSAGE_NOP, handleNop, loginOnly());
    table.add(MESSAGE_WRITE_REGISTER, handleWriteRegister,
              adminAccess("Unauthorized attempt to write card registers!"));
    table.add(MESSAGE_READ_REGISTER, handleReadRegister, loginOnly());
    table.add(MESSAGE_VERSION, handleVersion, loginOnly());
    table.add(MESSAGE_SYSTEM_USER_INFO, handleUserInfo, loginOnly());
    table.add(MESSAGE_LOGIN_REQUEST, handleLoginRequest, loginOnly());
    table.add(MESSAGE_LOGIN_RESPONSE, handleLoginResponse, loginOnly());
    table.add(MESASGE_GET_AUTH, handleGetAuth, loginOnly());
    table.add(MESSAGE_CHECK_LOGIN_REQUIRED, handleCheckLoginRequired, loginOnly());
    table.add(MESSAGE_CREATE_USER, handleCreateUser, userAccess("Unauthorized attempt to create a user!"));
    table.add(MESSAGE_DELETE_USER, handleDeleteUser, userAccess("Unauthorized attempt to delete a user!"));
    table.add(MESASGE_SET_USER_AUTH, handleSetUserAuth,
              userAccess("Unauthorized attempt to change a user's authorization!"));
    table.add(MESASGE_AUTH_HANDSHAKE_COMPLETE, handleHandshakeComplete, loginOnly());
    // Both watch commands and both unwatch commands share one handler and one access, so a watch
    // can be ended by whoever was allowed to start it.
    for (int command : {MESSAGE_WATCH_DEBUG_TEXT, MESSAGE_UNWATCH_DEBUG_TEXT, MESSAGE_WATCH_DEBUG_MESSAGES,
                        MESSAGE_UNWATCH_DEBUG_MESSAGES})
        table.add(command, handleDebugWatch, debugAccess);
}
