/*
 * Sorts the unit's replies into refusals, acceptances and neither, and writes the sentences shown
 * for a refusal. The sorting starts from the command's row in the table of sent commands, then
 * looks at the reply's format and first parameter. The wording joins that row's words with the
 * right the command needs. No state is kept, so the caller must know which change it still waits
 * on.
 */
#include "UnitRefusals.h"

#include "UnitCommands.h"

#include "LinkRights.h"
#include "Message.h"

#include <cstring>

namespace
{

// Commands whose "c" 0 reply is their success and whose refusal is the bare reply: the
// clock (the exit status of setting it) and the SNMP switch.
bool zeroIsSuccess(int command)
{
    return command == MESSAGE_SET_SYSTEM_TIME || command == MESSAGE_SNMP_SET_STATUS;
}

bool isZero(const Message &reply)
{
    // The format is compared first because only a "c" reply has an 8-bit first parameter to read;
    // && keeps that order.
    return std::strcmp(reply.formatString(), "c") == 0 && reply.parameterAsInt8(0) == 0;
}

bool isBare(const Message &reply)
{
    return reply.formatString()[0] == '\0';
}

UnitCommand::Effect effectOf(int command)
{
    const UnitCommand::SentCommand *row = UnitCommand::sentCommand(command);
    // Without a row the command counts as a question, so a reply under an unknown number can never
    // become a refusal here. isUnplaced() handles those.
    return row ? row->effect : UnitCommand::Effect::Asks;
}

} // namespace

namespace UnitRefusals
{

bool isChange(int command)
{
    return effectOf(command) != UnitCommand::Effect::Asks;
}

bool isRefusal(const Message &reply)
{
    const int command = reply.command();
    if (effectOf(command) != UnitCommand::Effect::Changes)
        return false;
    // The bare reply has to be dealt with before the values: it has no parameter.
    if ((command == MESSAGE_SET_NETWORK_SETTINGS || zeroIsSuccess(command)) && isBare(reply))
        return true;
    // These two must not reach isZero() below, which would report their success as a refusal. For
    // the SNMP switch isClockFailure() is false by its command number, so any "c" reply to it
    // passes.
    if (zeroIsSuccess(command))
        return isClockFailure(reply);
    return isZero(reply);
}

bool isClockFailure(const Message &reply)
{
    return reply.command() == MESSAGE_SET_SYSTEM_TIME && std::strcmp(reply.formatString(), "c") == 0 &&
           reply.parameterAsInt8(0) != 0;
}

QString clockFailureText()
{
    return QStringLiteral("The unit refused %1. Either its clock did not take the time, and it was not "
                          "changed, or its clock took the time but its hardware clock did not, and the unit "
                          "goes back to its old time when it restarts; the unit's message log says which.")
        .arg(subject(MESSAGE_SET_SYSTEM_TIME));
}

bool isUnplaced(const Message &reply)
{
    return !UnitCommand::sentCommand(reply.command()) && isZero(reply);
}

bool isAcceptance(const Message &reply)
{
    switch (reply.command()) {
    // A "c" 1 is accepted here; a "c" 0 is neither accepted here nor lost, as isRefusal() takes
    // it.
    case MESSAGE_SET_NETWORK_SETTINGS:
        return std::strcmp(reply.formatString(), "c") == 0 && reply.parameterAsInt8(0) != 0;
    case MESSAGE_QUIT_PROGRAM:
        return isBare(reply);
    default:
        return false;
    }
}

QString subject(int command)
{
    if (const UnitCommand::SentCommand *row = UnitCommand::sentCommand(command))
        return QString::fromLatin1(row->words);
    // Padded to four hexadecimal digits: 0x2A5 is shown as 0x02a5.
    return QStringLiteral("the change sent as command 0x%1").arg(command, 4, 16, QLatin1Char('0'));
}

const char *neededItem(int command)
{
    return LinkRights::itemFor(command);
}

QString itemWords(const char *item)
{
    const QLatin1String name(item);
    QString words;
    if (name == QLatin1String(LinkRights::UserAdmin))
        words = QStringLiteral("Administrator account");
    else if (name == QLatin1String(LinkRights::Control))
        words = QStringLiteral("May change the unit's settings");
    else
        return QStringLiteral("the unit right \"%1\"").arg(name);
    return QStringLiteral("\"%1\" (the unit right \"%2\")").arg(words, name);
}

QString text(int command, Refused refused)
{
    const QString what = subject(command);
    const QString needs = itemWords(neededItem(command));
    switch (refused) {
    case Refused::NoUsers:
        return QStringLiteral(
                   "The unit refused %1. This unit has no users, so no right was missing: the unit "
                   "could not make or save the change. Nothing was changed.")
            .arg(what);
    case Refused::Administrator:
        return QStringLiteral(
                   "The unit refused %1. It could not make or save the change. Nothing was changed.")
            .arg(what);
    case Refused::HoldsItem:
        return QStringLiteral(
                   "The unit refused %1. The unit user you logged in with holds %2, which it needs: "
                   "the unit could not make or save the change. Nothing was changed.")
            .arg(what, needs);
    case Refused::LacksItem:
        return QStringLiteral(
                   "The unit refused %1. It needs %2, which the unit user you logged in with does not "
                   "hold. Nothing was changed.")
            .arg(what, needs);
    case Refused::UnitUser:
    // Shares the UnitUser text, so a value outside the list still gives a sentence, the one that
    // leaves the reason open.
    default:
        return QStringLiteral("The unit refused %1. The unit user you logged in with may not change this (it "
                              "needs %2), or the unit could not save the change. Nothing was changed.")
            .arg(what, needs);
    }
}

} // namespace UnitRefusals
