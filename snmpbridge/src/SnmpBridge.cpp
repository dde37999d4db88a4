// The SNMP sub-agent: net-snmp set-up, the module's request handler and the mnemonic records.
#include "SnmpBridge.h"

#include "StreamMnemonicRecord.h"

#include "PubSubInterface.h"
#include "PubSubMessage.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>

// net-snmp's headers in this order, each its own block so sorting keeps it.
#include <net-snmp/net-snmp-config.h>

#include <net-snmp/net-snmp-includes.h>

#include <net-snmp/agent/net-snmp-agent-includes.h>

// Runs a net-snmp AgentX sub-agent whose answers come from a Mib::Store filled from the bus.
// prepare reads the configuration, and openDevices starts the agent and registers handle_module
// with the store. From then on takeRecord decodes bus records into the store, while runOwnWork
// lets net-snmp process waiting requests, which read the store through handle_module. cleanUp
// undoes this, and a static pointer to the running bridge lets the SIGTERM handler ask for the
// end. Identifier arrays pass between net-snmp and the store without conversion, so both element
// types must have the same size.
static_assert(sizeof(oid) == sizeof(Mib::SubId), "net-snmp's sub-identifiers are unsigned long");

namespace
{

const char app_name[] = "snmpbridge";
// A signal handler gets no object, so stop_server finds the bridge here. Set in openDevices;
// cleanUp and the destructor clear it if it still points to their own object.
SnmpBridge *s_bridge = nullptr;

// net-snmp copies the bytes into the variable, so the value may be a local of the caller. Text
// goes with its length and may contain zero bytes.
void setValue(netsnmp_variable_list *var, const Mib::Value &value)
{
    if (value.type == Mib::Value::Text) {
        snmp_set_var_typed_value(var, ASN_OCTET_STR, reinterpret_cast<const u_char *>(value.text.constData()),
                                 size_t(value.text.size()));
    } else {
        // net-snmp expects ASN_INTEGER data as a long, so the 32-bit value is widened first.
        const long integer = value.integer;
        snmp_set_var_typed_value(var, ASN_INTEGER, reinterpret_cast<const u_char *>(&integer),
                                 sizeof integer);
    }
}

// Every object of the module: GET answers the object at the OID, GETNEXT the next one of the
// module's walk (scalars, then each table down its columns after its row count, then the
// end marker); nothing after the module's last object leaves the request to the next one.
int handle_module(netsnmp_mib_handler *handler, netsnmp_handler_registration *,
                  netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests)
{
    // Put there by init_taloranScadaPlatform before registration.
    Mib::Store *store = static_cast<Mib::Store *>(handler->myvoid);
    for (netsnmp_request_info *request = requests; request; request = request->next) {
        // Already answered by another handler; writing again would replace that answer.
        if (request->processed)
            continue;
        netsnmp_variable_list *var = request->requestvb;
        Mib::Value value;
        switch (reqinfo->mode) {
        case MODE_GET:
            if (store->get(var->name, int(var->name_length), &value))
                setValue(var, value);
            else
                netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHINSTANCE);
            break;
        case MODE_GETNEXT: {
            Mib::Oid found;
            if (store->getNext(var->name, int(var->name_length), request->inclusive != 0, &found, &value)) {
                // The variable must carry the OID found, since the manager continues its walk from
                // it.
                snmp_set_var_objid(var, found.ids, size_t(found.length));
                setValue(var, value);
            }
            break;
        }
        default:
            snmp_log(LOG_ERR, "unknown mode (%d) in handle_mnemonic\n", reqinfo->mode);
            // Gives up the whole batch, as the mode is the same for all its requests.
            return SNMP_ERR_GENERR;
        }
    }
    return SNMP_ERR_NOERROR;
}

} // namespace

// Registers one handler at the module's root, so the whole subtree arrives in handle_module. Must
// run between init_agent and init_snmp. The store is not owned and has to live as long as the
// agent.
void init_taloranScadaPlatform(Mib::Store *store)
{
    // One more than the scalars, to include zebEOR.
    for (int n = 1; n <= Mib::ScalarCount + 1; ++n)
        printf("Adding SNMP mnemonic %s\n", Mib::Store::scalarName(n));
    fflush(stdout);
    const Mib::Oid root = Mib::moduleRoot();
    netsnmp_handler_registration *registration = netsnmp_create_handler_registration(
        "zebScadaPlatform", handle_module, root.ids, size_t(root.length), HANDLER_CAN_RONLY);
    if (!registration) {
        snmp_log(LOG_ERR, "snmpbridge: registration of the module failed\n");
        return;
    }
    // Set before registering, so the handler cannot be called without its store.
    registration->handler->myvoid = store;
    if (netsnmp_register_handler(registration) != MIB_REGISTERED_OK)
        snmp_log(LOG_ERR, "snmpbridge: the module could not be registered\n");
}

SnmpBridge::SnmpBridge(Clock &clock)
    : UnitProcess(ProcessProfile::forProgram(QStringLiteral("snmpbridge")), clock), m_store(clock)
{
}

// Covers a bridge destroyed without cleanUp, so a late signal does not reach a dead object.
SnmpBridge::~SnmpBridge()
{
    if (s_bridge == this)
        s_bridge = nullptr;
}

// Reads "Key: value" lines without regard to case. Unknown lines are skipped, a repeated key takes
// its last value, and any value other than yes turns the switch off.
SnmpBridge::Config SnmpBridge::parseConfig(const QByteArray &text)
{
    Config config;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromLatin1(raw);
        // The 8 and the 17 below are the lengths of the keys with their colon. Trimming also
        // removes a carriage return at the line's end.
        if (line.startsWith(QLatin1String("Enabled:"), Qt::CaseInsensitive))
            config.enabled = line.mid(8).trimmed().compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
        else if (line.startsWith(QLatin1String("GaugeDataEnabled:"), Qt::CaseInsensitive))
            config.gaugeData = line.mid(17).trimmed().compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    }
    return config;
}

SnmpBridge::Config SnmpBridge::checkConfig()
{
    QFile file(UnitPaths::machinePath(QStringLiteral("/root/config/snmp.txt")));
    // An unreadable file is no error and leaves the default configuration.
    if (!file.open(QIODevice::ReadOnly))
        return Config();
    return parseConfig(file.read(64 * 1024));
}

// Looks for an entry whose name ends in "master". QDir::System is needed because a socket is not
// listed as a regular file.
bool SnmpBridge::masterPresent()
{
    const QDir folder(UnitPaths::machinePath(QStringLiteral("/var/agentx")));
    const QStringList entries = folder.entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1String("master"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void SnmpBridge::prepare()
{
    m_config = checkConfig();
    m_store.setGaugeDataEnabled(m_config.gaugeData);
}

// Starts the sub-agent. The settings come before init_agent and init_snmp, which act on them, and
// the module is registered between those two calls.
bool SnmpBridge::openDevices()
{
    // net-snmp keeps its files under the unit root and reads no configuration of the machine.
    const QString persistent = UnitPaths::machinePath(QStringLiteral("/var/net-snmp"));
    const QByteArray persistentBytes = QFile::encodeName(persistent);
    const QByteArray master = QFile::encodeName(UnitPaths::machinePath(masterSocket()));
    snmp_enable_stderrlog();
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, persistentBytes.constData());
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, master.constData());
    // Role 1 makes this process a sub-agent, which connects to the master's socket instead of
    // serving SNMP itself.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    // Registers again after the daemon restarts.
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, 15);
    log("SNMP init begin");
    init_agent(app_name);
    log("SNMP custom init begin");
    init_taloranScadaPlatform(&m_store);
    log("SNMP custom init end");
    init_snmp(app_name);
    log("SNMP init end");
    // Opens runOwnWork and tells cleanUp that there is an agent to shut down.
    m_agentStarted = true;
    // Set before the handler is installed, so the first SIGTERM already finds the bridge.
    s_bridge = this;
    struct sigaction action = {};
    action.sa_handler = &SnmpBridge::stop_server;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    watchAgentDescriptors();
    return true;
}

// Runs in signal context, so it does no more than request the end; the shutdown itself is left to
// cleanUp.
void SnmpBridge::stop_server(int)
{
    if (s_bridge)
        s_bridge->requestQuit();
}

void SnmpBridge::runOwnWork()
{
    if (!m_agentStarted)
        return;
    // What waits is handled without blocking; bounded, so the bus is never starved.
    for (int round = 0; round < 64 && agent_check_and_process(0) > 0; ++round) {
    }
    // Processing may have opened or closed sessions, so the watched set is brought up to date.
    watchAgentDescriptors();
}

void SnmpBridge::watchAgentDescriptors()
{
    // The loop's wait also ends on SNMP traffic, so a request does not wait for the bus's
    // time-out. The sessions' descriptors change when the master goes and comes back.
    int highest = 0;
    fd_set readable;
    FD_ZERO(&readable);
    timeval timeout = {0, 0};
    int block = 0;
    // Used just to learn the descriptors; nothing waits on the time-out. highest comes back as one
    // past the largest descriptor, which is why the loop below stops before it.
    snmp_select_info(&highest, &readable, &timeout, &block);
    QSet<int> now;
    for (int fd = 0; fd < highest && fd < FD_SETSIZE; ++fd) {
        if (FD_ISSET(fd, &readable) && !ownsDescriptor(fd))
            now.insert(fd);
    }
    // Works on differences: with 5 and 7 watched and 7 and 9 now in use, 5 is dropped, 9 is added
    // and 7 is left alone.
    for (int fd : m_watched) {
        if (!now.contains(fd))
            unwatchDeviceFD(fd);
    }
    for (int fd : now) {
        if (!m_watched.contains(fd))
            watchDeviceFD(fd);
    }
    m_watched = now;
}

// Decodes one record and hands it to the store's method for its type. False means the record was
// dropped and logged.
bool SnmpBridge::takeMnemonic(const QString &tokenName, const QByteArray &payload)
{
    StreamMnemonicRecord record;
    if (!decodeMnemonicRecord(tokenName, payload, &record)) {
        log("dropped a %s record of %d bytes that does not fit its layout", tokenName.toLatin1().constData(),
            int(payload.size()));
        return false;
    }
    switch (record.type) {
    case StreamMnemonicRecord::Int:
        m_store.handleMnemonicChanged_int(record.name, record.intValue);
        return true;
    case StreamMnemonicRecord::Float:
        m_store.handleMnemonicChanged_float(record.name, record.floatValue);
        return true;
    // Every type other than Int and Float is handled as text.
    default:
        // Without its end mark the text may be incomplete, so the old value stays.
        if (!record.textTerminated) {
            log("dropped a %s record for %s without the text's end", tokenName.toLatin1().constData(),
                record.name.toLatin1().constData());
            return false;
        }
        m_store.handleMnemonicChanged_Text(record.name, record.rawText);
        return true;
    }
}

// True means the record belongs to this module, not that it was stored: other MnemonicChanged
// names and records that fail to decode are consumed too.
bool SnmpBridge::takeRecord(const PubSubMessage &record)
{
    PubSubInterface *bus = pubSubInterface();
    if (!bus)
        return false;
    const QString name = bus->tokenName(record.tokenID);
    if (!name.startsWith(QLatin1String("MnemonicChanged.")))
        return false;
    if (name == QLatin1String("MnemonicChanged.int") || name == QLatin1String("MnemonicChanged.float") ||
        name == QLatin1String("MnemonicChanged.Text")) {
        // A negative length is taken as 0, because QByteArray would read it as a request to
        // measure the string.
        const int length = record.dataLength() > 0 ? record.dataLength() : 0;
        takeMnemonic(name, QByteArray(static_cast<const char *>(record.data()), length));
    }
    return true;
}

void SnmpBridge::cleanUp()
{
    // Comes before snmp_shutdown, which closes the sessions, so no closed descriptor stays
    // watched.
    for (int fd : m_watched)
        unwatchDeviceFD(fd);
    m_watched.clear();
    // The flag makes a second call harmless: the agent is shut down once.
    if (m_agentStarted) {
        snmp_shutdown(app_name);
        m_agentStarted = false;
    }
    // From here SIGTERM ends the process in the default way, as there is no bridge left to ask.
    signal(SIGTERM, SIG_DFL);
    if (s_bridge == this)
        s_bridge = nullptr;
}
