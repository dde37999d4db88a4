// The unit right (authorisation item) each desktop command needs, as the unit's dispatcher and
// file relay check it: the desktop names it when the unit refuses a change. A command that
// needs only a login has none. The unit's tests hold its access table to this one.
#pragma once

#include "LinkCommandTable.h"

namespace LinkRights
{

constexpr const char *UserAdmin = "UserAdmin";
constexpr const char *Control = "Control";
constexpr const char *DebugMessages = "DebugMessages";
constexpr const char *LaunchShell = "LaunchShell";

struct Need {
    int command;
    const char *item;
};

// Every command that needs a right other than "Control"; see itemFor.
inline constexpr Need Needs[] = {
    {MESSAGE_WRITE_REGISTER, UserAdmin},
    {MESSAGE_CREATE_USER, UserAdmin},
    {MESSAGE_DELETE_USER, UserAdmin},
    {MESASGE_SET_USER_AUTH, UserAdmin},
    {MESSAGE_SET_SYSTEM_TIME, UserAdmin},
    {MESSAGE_SET_NETWORK_SETTINGS, UserAdmin},
    {MESSAGE_SET_JOB, UserAdmin},
    {MESSAGE_DELETE_JOB, UserAdmin},
    {MESSAGE_SNMP_SET_STATUS, UserAdmin},
    {MESSAGE_SNMP_SET_PASSWORD, UserAdmin},
    {MESSAGE_QUIT_PROGRAM, UserAdmin},
    {MESSAGE_REBOOT, UserAdmin},
    {MESSAGE_HALT, UserAdmin},
    {MESSAGE_POWER_CYCLE, UserAdmin},
    {MESSAGE_RESTART_MODBUS_PROCESS, UserAdmin},
    {MESSAGE_CARD_WRITE_FLASH, UserAdmin},
    {MESSAGE_CARD_ERASE_FLASH_PAGE, UserAdmin},
    {MESSAGE_MODBUSMASTER_SET_SLAVE_TYPE_CONFIG, UserAdmin},
    {MESSAGE_CONFIG_BACKUP_CREATE, UserAdmin},
    {MESSAGE_CONFIG_BACKUP_RESTORE, UserAdmin},
    {MESSAGE_INTERACTIVE_LAUNCH, LaunchShell},
    {MESSAGE_INTERACTIVE_CLOSE, LaunchShell},
    {MESSAGE_INTERACTIVE_INPUT, LaunchShell},
    {MESSAGE_INTERACTIVE_OUTPUT, LaunchShell},
    {MESSAGE_INTERACTIVE_RESIZE, LaunchShell},
    {MESSAGE_WATCH_DEBUG_TEXT, DebugMessages},
    {MESSAGE_UNWATCH_DEBUG_TEXT, DebugMessages},
    {MESSAGE_WATCH_DEBUG_MESSAGES, DebugMessages},
    {MESSAGE_UNWATCH_DEBUG_MESSAGES, DebugMessages},
};

// The right a command that changes the unit needs: its row above, else "Control".
constexpr const char *itemFor(int command)
{
    for (const Need &need : Needs)
        if (need.command == command)
            return need.item;
    return Control;
}

} // namespace LinkRights
