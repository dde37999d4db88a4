// The unit configuration file "system.xml": settings, users, card entries with the default
// and virtual cards, the description token and gauge renumbering.
#include "System.h"

#include "CardTypeTable.h"
#include "Clock.h"
#include "ConfigCardTables.h"
#include "Message.h"
#include "StagedFile.h"
#include "StorageManager.h"
#include "UnitPaths.h"
#include "cards/DriverInterface.h"
#include "cards/ExpansionCard.h"
#include "cards/XmlElementRecord.h"
#include "gauges/GaugeManager.h"
#include "modbus/MODBUSManager.h"
#include "process/ExternalProcessManager.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

namespace
{

// "system.xml" holds the users' keys: only the unit's own user may read it.
const QFileDevice::Permissions configFilePermissions = StagedFile::ownerOnly();

QString defaultConfigPath()
{
    return System::configDirectory() + QStringLiteral("/system.xml");
}

// The machine path of a configuration path given to load or save (empty: the default file).
QString configMachinePath(const QString &path)
{
    return UnitPaths::machinePath(path.isEmpty() ? defaultConfigPath() : path);
}

// Returns a temporary, so constData() on it is usable only within the same statement, as in the
// debug calls.
QByteArray latin1(QStringView text)
{
    return text.toLatin1();
}

// Float settings are written in Qt's general format with six significant digits.
QString floatText(float value)
{
    // 12.3456789 is written as 12.3457, so a value can lose digits between a load and a save.
    return QString::number(double(value), 'g', 6);
}

// ---- Sections read on readers of their own ------------------------------------------------

// One element of the file read whole, then offered to its reader on a reader of its own:
// a reader that refuses the element or stops inside it never leaves the file's reader in
// the middle of it, so no child is ever taken for a section of the root.
class CapturedElement
{
public:
    // Reads the element the reader stands on up to its end. False on broken XML inside it.
    bool capture(QXmlStreamReader &reader)
    {
        // False leaves two cases to the caller: reader.hasError() means broken XML, otherwise the
        // element went over the depth or element limit.
        if (!XmlElementRecord::read(reader, &m_record))
            return false;
        QXmlStreamWriter writer(&m_text);
        m_record.write(writer);
        writer.writeEndDocument(); // closes an empty element's "/>"
        return true;
    }

    // A reader standing on the element's start.
    QXmlStreamReader &reader()
    {
        // A fresh reader on each call, so load() can look at the attributes again after
        // loadExpansionCard has consumed the first one. The former reader is destroyed by this.
        m_reader = std::make_unique<QXmlStreamReader>(m_text);
        m_reader->readNextStartElement();
        return *m_reader;
    }

    // The element as XML text, to be written back as read.
    const QString &text() const { return m_text; }
    int slotAttribute() const { return m_record.attributes.value(QStringLiteral("slot")).toInt(); }

private:
    XmlElementRecord m_record;
    QString m_text;
    std::unique_ptr<QXmlStreamReader> m_reader;
};

// Writes an element kept as XML text through the writer, which indents it like the rest.
void writeKeptElement(QXmlStreamWriter &writer, const QString &text)
{
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        reader.readNext();
        // The outer writer has its own document start and end, so those of the kept text are left
        // out.
        if (reader.isStartDocument() || reader.isEndDocument())
            continue;
        // Old indentation is dropped because the writer indents by itself; kept, it would be added
        // to the new one.
        if (reader.isCharacters() && reader.isWhitespace())
            continue;
        writer.writeCurrentToken(reader);
    }
}

// Checked before QByteArray::fromHex, which skips characters it does not know and would turn a
// mistyped key into a different one. Two digits make a byte, so an odd count is refused.
bool isHexadecimal(QStringView text)
{
    if (text.size() % 2 != 0)
        return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// Replaces a file that holds the users' keys, readable by the unit's own user alone. The file
// replaced is emptied when a hard link still names it; *notice then says so.
bool writeKeyFile(const QString &machinePath, const QByteArray &bytes, QString *error, QString *notice)
{
    return StagedFile::writeSecret(machinePath, bytes, configFilePermissions, error, notice);
}

// A name for the dated copy of a configuration file that is about to be replaced.
QString datedCopyPath(const QString &machinePath, const QDateTime &now)
{
    // A second copy within the same second gets -1 at its end, the next -2, so earlier copies are
    // not overwritten.
    const QString base = machinePath + QLatin1Char('.') + now.toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString candidate = base;
    for (int n = 1; QFile::exists(candidate); ++n)
        candidate = base + QLatin1Char('-') + QString::number(n);
    return candidate;
}

} // namespace

// ---- Loading ------------------------------------------------------------------------------

bool System::load(const QString &path)
{
    debug("load()");
    // These two fall back to off and -1 when the file does not give them; the other settings keep
    // the value they had before the load.
    m_temperatureStandardDeviationMaxEnabled = false;
    m_temperatureStandardDeviationMax = -1.0f;

    const QString machinePath = configMachinePath(path);
    // Whether a part of the file was refused or the XML broke off: the rest still loads,
    // and the file is kept as a dated copy before a save replaces it.
    bool partial = false;

    QFile file(machinePath);
    // A file that cannot be opened does not count as partial: the load goes on to the detected
    // cards below and returns true.
    if (file.open(QIODevice::ReadOnly)) {
        QXmlStreamReader reader(&file);
        // One flat loop over start elements. Each branch has to consume its element to the end, so
        // that the next start element seen is again a child of root.
        while (!reader.atEnd()) {
            reader.readNext();
            if (!reader.isStartElement())
                continue;
            const QString name = reader.name().toString();
            debug("load() element %s", latin1(name).constData());

            if (name == QLatin1String("root"))
                continue; // its children are read as they come
            if (name == QLatin1String("systemID")) {
                // Text that is no number gives 0. SkipChildElements keeps a stray child from
                // raising a reader error, which would end the whole load.
                m_systemID = quint32(reader.readElementText(QXmlStreamReader::SkipChildElements).toInt());
                debug("load() read systemID as %d", qint32(m_systemID));
            } else if (name == QLatin1String("testNodeAddress")) {
                m_testNodeAddress =
                    quint32(reader.readElementText(QXmlStreamReader::SkipChildElements).toInt());
                debug("load() read testNodeAddress as %d", qint32(m_testNodeAddress));
            } else if (name == QLatin1String("serialNumber")) {
                // Read only to move past the element; save() writes the member m_serialNumber, not
                // this text.
                const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
                debug("load() read serialNumber as %s (ignored)", latin1(text).constData());
            } else if (name == QLatin1String("comments")) {
                m_comments = reader.readElementText(QXmlStreamReader::SkipChildElements);
                debug("load() read comments as %s", latin1(m_comments).constData());
            } else if (name == QLatin1String("testTemperatureFailPercentage")) {
                m_testTemperatureFailPercentage =
                    reader.readElementText(QXmlStreamReader::SkipChildElements).toFloat();
                debug("load() read testTemperatureFailPercentage as %f",
                      double(m_testTemperatureFailPercentage));
            } else if (name == QLatin1String("testPressureFailPercentage")) {
                m_testPressureFailPercentage =
                    reader.readElementText(QXmlStreamReader::SkipChildElements).toFloat();
                debug("load() read testPressureFailPercentage as %f", double(m_testPressureFailPercentage));
            } else if (name == QLatin1String("testPacketFailPercentage")) {
                m_testPacketFailPercentage =
                    reader.readElementText(QXmlStreamReader::SkipChildElements).toFloat();
                debug("load() read testPacketFailPercentage as %f", double(m_testPacketFailPercentage));
            } else if (name == QLatin1String("temperatureStandardDeviationMax")) {
                m_temperatureStandardDeviationMax =
                    reader.readElementText(QXmlStreamReader::SkipChildElements).toFloat();
                debug("load() read temperatureStandardDeviationMax as %f",
                      double(m_temperatureStandardDeviationMax));
            } else if (name == QLatin1String("temperatureStandardDeviationMaxEnabled")) {
                const int value = reader.readElementText(QXmlStreamReader::SkipChildElements).toInt();
                m_temperatureStandardDeviationMaxEnabled = value != 0;
                debug("load() read temperatureStandardDeviationMaxEnabled as %d", value);
            } else if (name == QLatin1String("requiresLogin")) {
                const int value = reader.readElementText(QXmlStreamReader::SkipChildElements).toInt();
                m_requiresLogin = value != 0;
                debug("load() read requiresLogin as %d", value);
            } else if (name == QLatin1String("user") || name == QLatin1String("expansionCard") ||
                       name == QLatin1String("ExternalProcessManager") ||
                       name == QLatin1String("MODBUSManager") || name == QLatin1String("StorageManager")) {
                CapturedElement element;
                if (!element.capture(reader)) {
                    partial = true;
                    // After broken XML the reader cannot go on, so the loop ends and the error is
                    // logged below.
                    if (reader.hasError())
                        break; // broken XML inside the section
                    // Nested too deeply or too large: this entry is refused, the rest loads.
                    debug("load() refused config record \"%s\" at line %lld: more than %d levels or %d "
                          "elements",
                          latin1(name).constData(), static_cast<long long>(reader.lineNumber()),
                          XmlElementRecord::MaximumDepth, XmlElementRecord::MaximumElements);
                    continue;
                }
                bool loaded = false;
                const char *failure = nullptr;
                if (name == QLatin1String("user")) {
                    loaded = loadUser(element.reader());
                    failure = "load() failed to load user config record";
                } else if (name == QLatin1String("expansionCard")) {
                    // loadExpansionCard also returns true for an entry it skips, so the number of
                    // cards is what tells whether one was made.
                    const qsizetype cardsBefore = m_cards.size();
                    loaded = loadExpansionCard(element.reader());
                    failure = "load() failed to load expansion card config record";
                    // An entry of a type this build does not know is dropped at the next
                    // save, the file as read being kept as the dated copy; another entry
                    // that made no card (refused settings) is kept as read.
                    if (m_cards.size() == cardsBefore) {
                        const QString type =
                            element.reader().attributes().value(QStringLiteral("type")).toString();
                        if (!ConfigCardTables::findCardEntryKind(type)) {
                            // save() cannot write this entry back, so marking the load partial has
                            // the whole file copied first.
                            partial = true;
                            debug("load() card entry of unknown type \"%s\" for slot %d dropped; the file is "
                                  "kept "
                                  "as a dated copy",
                                  latin1(type).constData(), element.slotAttribute());
                        } else {
                            // save() writes this text back after the cards, so an entry with a
                            // slot out of range or with refused settings is not lost.
                            m_unloadedCardEntries.append(element.text());
                            debug("load() card entry for slot %d kept as read", element.slotAttribute());
                        }
                    }
                } else if (name == QLatin1String("ExternalProcessManager")) {
                    // A manager that is not there counts as a failed section: save() would write
                    // none for it, so the file has to be kept as a copy.
                    loaded = m_processManager && m_processManager->load(element.reader(), name);
                    failure = "load() failed to load external process manager config record";
                } else if (name == QLatin1String("MODBUSManager")) {
                    loaded = m_modbusManager && m_modbusManager->load(element.reader(), name);
                    failure = "load() failed to load modbus manager config record";
                } else {
                    loaded = m_storageManager && m_storageManager->load(element.reader(), name);
                    failure = "load() failed to load storagemanager config record";
                }
                if (!loaded) {
                    debug("%s", failure);
                    partial = true;
                }
            } else {
                debug("load() skipping unknown config record \"%s\"", latin1(name).constData());
                // Skipped with its children, so a nested systemID, for example, is not taken as
                // the unit's own.
                reader.skipCurrentElement();
            }
        }
        if (reader.hasError()) {
            debug("load() stopped at line %lld: %s", static_cast<long long>(reader.lineNumber()),
                  latin1(reader.errorString()).constData());
            partial = true;
        }
        file.close();
    }
    if (partial) {
        // Has to be recorded before the saves further down, which would otherwise replace the file
        // without a copy.
        m_partialConfigPath = machinePath;
        debug("load() read %s only in part; it is kept as a dated copy before it is replaced",
              latin1(machinePath).constData());
    }

    // Cards the driver sees in slots the file left empty get a default card.
    bool addedCard = false;
    for (int slot = 1; slot <= 20; ++slot) {
        // 0 stands for an empty slot, and is also used for each slot when there is no driver
        // interface.
        const quint32 detected = m_driverInterface ? m_driverInterface->cardType(slot) : 0;
        debug("load() slot %d cardType 0x%08X", slot, detected);
        if (detected == 0)
            continue;
        // m_cardTable is filled while the file is read, so a slot with a card there needs no
        // default one.
        if (ExpansionCard *card = m_cardTable[slot]) {
            card->setEnabled(true);
            card->setPresent(true);
            debug("load() slot %d cardType 0x%08X found and enabled card", slot, detected);
        } else if (addDefaultCard(slot, detected)) {
            addedCard = true;
        }
    }

    // These come after the default cards are added, so the new cards are numbered too, and after
    // the comments that the token carries have been read.
    sendSystemDescriptionToken();
    populateGaugeSettings();
    renumberGauges();

    // At most one save: a defaulted modbus setup and an added card both end in the same file. A
    // missing modbus manager counts as defaulted.
    if (!m_modbusManager || !m_modbusManager->verifyValidSetup()) {
        debug("load() modbus file setup defaulted, saving new config file");
        save(path);
    } else if (addedCard) {
        debug("load() added at least one new card, saving new config file");
        save(path);
    }
    // False still means that what could be read is in use; only a refused or broken part is
    // missing. A failed save does not change the result.
    return !partial;
}

// A user is taken whole or not at all: it joins m_users only after the key and each auth entry
// have been read, so a refused record never leaves a user with some of the rights.
bool System::loadUser(QXmlStreamReader &reader)
{
    debug("loadUser()");
    UserObject user;
    // key below is a view into these attributes, so they are held in a variable that outlives it.
    const QXmlStreamAttributes attributes = reader.attributes();
    user.setName(attributes.value(QStringLiteral("name")).toString());
    const QStringView key = attributes.value(QStringLiteral("key"));
    if (!isHexadecimal(key)) {
        // The key itself is a secret: only the user's name goes to the log.
        debug("loadUser() key of user %s is not hexadecimal", latin1(user.name()).constData());
        reader.skipCurrentElement();
        return false;
    }
    // Two digits make one byte: "0a1B" becomes 0x0A 0x1B. save() writes it back in lower case, as
    // 0a1b.
    user.setKey(QByteArray::fromHex(key.toLatin1()));

    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("auth")) {
            debug("loadUser() unexpected element %s", latin1(reader.name()).constData());
            // Returning in the middle of the element is possible because the reader stands on a
            // copy of this one section.
            return false;
        }
        const QXmlStreamAttributes auth = reader.attributes();
        user.setAuthorization(auth.value(QStringLiteral("id")).toString(),
                              auth.value(QStringLiteral("level")).toInt());
        // Moves to the end of auth; otherwise readNextStartElement would meet that end, return
        // false and stop after the first entry.
        reader.skipCurrentElement();
    }
    if (reader.hasError())
        return false;
    m_users.append(user);
    return true;
}

// True does not promise a card: unknown types and slots out of range are skipped with true, and
// just a card that refuses its settings gives false. load() compares the size of m_cards to tell
// them apart.
bool System::loadExpansionCard(QXmlStreamReader &reader)
{
    debug("loadExpansionCard()");
    const QXmlStreamAttributes attributes = reader.attributes();
    const int slot = attributes.value(QStringLiteral("slot")).toInt();
    const quint32 detected = m_driverInterface ? m_driverInterface->cardType(slot) : 0;
    const QString typeText = attributes.value(QStringLiteral("type")).toString();

    const ConfigCardTables::CardEntryKind *kind = ConfigCardTables::findCardEntryKind(typeText);
    if (!kind) {
        debug("loadExpansionCard(%s) unknown card", latin1(typeText).constData());
        // Skipped whole: none of its children is read as a section of the file.
        reader.skipCurrentElement();
        return true;
    }
    // A kind can have a lower limit than the table, so this comes first, with its own message.
    if (slot > kind->highestSlot) {
        debug("loadExpansionCard(%s) bad VKD_GAUGEDRIVER in slot %d", latin1(typeText).constData(), slot);
        reader.skipCurrentElement();
        return true;
    }
    // Catches negative slots, which pass the test above, before the slot is used for a card.
    if (slot < 0 || slot > ConfigCardTables::HighestSlot) {
        debug("loadExpansionCard(%s) slot %d is outside the card table", latin1(typeText).constData(), slot);
        reader.skipCurrentElement();
        return true;
    }

    ExpansionCard *card = kind->make(slot, detected, this);
    // Done before card->load, so what the entry itself says is read afterwards.
    if (ConfigCardTables::disabledBeforeLoad(*kind, detected))
        card->setEnabled(false);
    if (!card->load(reader)) {
        // The card is in neither the list nor the table yet, so it can be deleted without taking
        // it out of them.
        delete card;
        return false;
    }
    // A disabled card stays out of the table but is still appended, so save() writes its entry
    // back.
    if (card->isEnabled())
        enterCardInTable(card);
    appendCard(card);
    if (kind->highestSlot < ConfigCardTables::HighestSlot)
        debug("loadExpansionCard(%s) complete for slot %d", latin1(typeText).constData(), slot);
    else
        debug("loadExpansionCard(%s) complete", latin1(typeText).constData());
    return true;
}

// Gives a detected card without an entry its default settings. False means nothing was added, and
// load() then sees no need to save for this slot.
bool System::addDefaultCard(qint32 slot, quint32 cardType)
{
    // Slot 4 is the last one accepted for this type; a detection in slot 5 is ignored instead of
    // getting a card.
    if (cardType == CardType::GaugeDriverVKD && slot > 4) {
        debug("addDefaultCard() IGNORE INVALID LCD_GAUGEDRIVER slot %d", slot);
        return false;
    }
    debug("addDefaultCard() slot %d cardType 0x%08X", slot, cardType);
    const ConfigCardTables::MakeCard make = ConfigCardTables::defaultCardMaker(cardType);
    if (!make) {
        debug("addDefaultCard() UNKNOWN CARD TYPE 0x%08X", cardType);
        return false;
    }
    ExpansionCard *card = make(slot, cardType, this);
    if (!card->defaultSettings()) {
        delete card;
        return false;
    }
    enterCardInTable(card);
    appendCard(card);
    debug("addDefaultCard() complete");
    return true;
}

// Walks the processes of the modbus manager and gives each one whose kind has a virtual card an
// enabled card in its slot: an existing one is switched on, a missing one is made. The file is
// saved only when a card was made.
void System::checkForVirtualCards()
{
    if (!m_modbusManager)
        return;
    bool added = false;
    for (int index = 0;; ++index) {
        int port = -1;
        const int processKind = m_modbusManager->getSubType(index, port);
        // -2 is the loop's only way out; another value with no virtual card kind is just passed
        // over.
        if (processKind == -2)
            break;
        debug("MODBUSProcess index %d type %d port %d", index, processKind, port);

        const ConfigCardTables::VirtualCardKind *kind = ConfigCardTables::findVirtualCardKind(processKind);
        if (!kind)
            continue;
        const int slot = ConfigCardTables::virtualCardSlot(*kind, port);
        // The port comes from the modbus manager, so the slot worked out from it is checked before
        // it reaches the table.
        if (slot < 0 || slot > ConfigCardTables::HighestSlot) {
            debug("MODBUSProcess index %d port %d gives slot %d outside the card table; no card", index, port,
                  slot);
            continue;
        }

        // Searched in m_cards and not in m_cardTable, because a card loaded as disabled is entered
        // in the list alone. With several cards for a slot the last one wins.
        ExpansionCard *existing = nullptr;
        for (ExpansionCard *card : std::as_const(m_cards))
            if (card->slot() == slot)
                existing = card;
        if (existing) {
            existing->setEnabled(true);
            enterCardInTable(existing);
            debug("enabled MODBUSManager virtual card for %s", kind->debugName);
            continue;
        }

        ExpansionCard *card = kind->make(slot, 0, this);
        card->setEnabled(true);
        QXmlStreamReader empty(QString{});
        card->load(empty); // starts from its defaults
        enterCardInTable(card);
        appendCard(card);
        debug("added MODBUSManager virtual card for %s", kind->debugName);
        added = true;
    }
    // One save after the loop covers several new cards, and goes to the default file.
    if (added)
        save(QString());
}

// ---- Saving -------------------------------------------------------------------------------

bool System::save(const QString &path)
{
    debug("save(checkForVirtualCards) config file");
    debug("save()");
    const QString machinePath = configMachinePath(path);

    // The document is built in memory first, so the file on disk is not touched until the text is
    // complete.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("root"));

    // Written as signed because load() reads it with toInt(): 4294967295 goes out as -1 and comes
    // back the same.
    writer.writeTextElement(QStringLiteral("systemID"), QString::number(qint32(m_systemID)));
    writer.writeTextElement(QStringLiteral("serialNumber"), m_serialNumber);
    writer.writeTextElement(QStringLiteral("comments"), m_comments);
    // Negative stands for not set, here and in the three percentages; the element is left out, so
    // a later load leaves the member as it is.
    if (qint32(m_testNodeAddress) >= 0)
        writer.writeTextElement(QStringLiteral("testNodeAddress"),
                                QString::number(qint32(m_testNodeAddress)));
    if (m_testTemperatureFailPercentage >= 0)
        writer.writeTextElement(QStringLiteral("testTemperatureFailPercentage"),
                                floatText(m_testTemperatureFailPercentage));
    if (m_testPressureFailPercentage >= 0)
        writer.writeTextElement(QStringLiteral("testPressureFailPercentage"),
                                floatText(m_testPressureFailPercentage));
    if (m_testPacketFailPercentage >= 0)
        writer.writeTextElement(QStringLiteral("testPacketFailPercentage"),
                                floatText(m_testPacketFailPercentage));
    writer.writeTextElement(QStringLiteral("temperatureStandardDeviationMaxEnabled"),
                            m_temperatureStandardDeviationMaxEnabled ? QStringLiteral("1")
                                                                     : QStringLiteral("0"));
    writer.writeTextElement(QStringLiteral("temperatureStandardDeviationMax"),
                            floatText(m_temperatureStandardDeviationMax));

    // load() picks its reader by these section names, so a name changed here has to change there
    // too.
    if (m_processManager)
        m_processManager->save(writer, QStringLiteral("ExternalProcessManager"));
    if (m_modbusManager)
        m_modbusManager->save(writer, QStringLiteral("MODBUSManager"));
    // Read and written under one name, so configured storage roots survive a save.
    if (m_storageManager)
        m_storageManager->save(writer, QStringLiteral("StorageManager"));

    for (const ExpansionCard *card : std::as_const(m_cards))
        card->save(writer);
    for (const QString &entry : std::as_const(m_unloadedCardEntries))
        writeKeptElement(writer, entry);

    for (const UserObject &user : std::as_const(m_users)) {
        writer.writeStartElement(QStringLiteral("user"));
        writer.writeAttribute(QStringLiteral("name"), user.name());
        writer.writeAttribute(QStringLiteral("key"), QString::fromLatin1(user.key().toHex()));
        // A QMap is sorted by key, so the auth entries come out in the same order on each save.
        const QMap<QString, qint32> &authorizations = user.authorizations();
        for (auto it = authorizations.cbegin(); it != authorizations.cend(); ++it) {
            writer.writeEmptyElement(QStringLiteral("auth"));
            writer.writeAttribute(QStringLiteral("id"), it.key());
            writer.writeAttribute(QStringLiteral("level"), QString::number(it.value()));
        }
        writer.writeEndElement();
    }

    writer.writeEndElement();
    writer.writeEndDocument();
    buffer.close();

    // A file that loaded only in part is kept before it is replaced: what this save
    // cannot write back (a refused section, whatever followed broken XML) stays on disk.
    if (!m_partialConfigPath.isEmpty() && m_partialConfigPath == machinePath) {
        // When the original cannot be opened, no copy is made and the save goes on.
        QFile original(machinePath);
        if (original.open(QIODevice::ReadOnly)) {
            const QByteArray originalBytes = original.readAll();
            original.close();
            const QString copyPath = datedCopyPath(machinePath, clock().now());
            QString copyError, copyNotice;
            if (!writeKeyFile(copyPath, originalBytes, &copyError, &copyNotice)) {
                debug("save() cannot keep the partly read file: %s", latin1(copyError).constData());
                debug("save() failed!");
                // Without the copy the unread parts would be lost, so the save gives up and leaves
                // the file as it is.
                return false;
            }
            debug("save() kept the partly read file as %s", latin1(copyPath).constData());
        }
        // One copy is enough: later saves replace a file that this program wrote itself.
        m_partialConfigPath.clear();
    }

    QString writeError, notice;
    const bool written = writeKeyFile(machinePath, bytes, &writeError, &notice);
    if (!notice.isEmpty())
        logSystemMessage(QStringLiteral("Configuration saved: %1").arg(notice));
    if (!written) {
        debug("save() %s", latin1(writeError).constData());
        debug("save() failed!");
        return false;
    }
    return true;
}

// Takes over the manager and deletes the former one. Handing in the current one is ignored, since
// it would be deleted and then used.
void System::adoptStorageManager(StorageManager *manager)
{
    if (manager == m_storageManager)
        return;
    delete m_storageManager;
    m_storageManager = manager;
    if (manager)
        manager->setParent(this);
    connectStorageServices();
}

// ---- Description token and gauge numbering -----------------------------------------------

void System::sendSystemDescriptionToken()
{
    Message message;
    // When serial number and comments do not fit, no token is sent at all, not a shortened one.
    if (!message.construct(3, "SS", m_serialNumber.toLatin1(), m_comments.toLatin1())) {
        debug("sendSystemDescriptionToken() description does not fit a message");
        return;
    }
    sendTokenMessage(QStringLiteral("System.description"), message);
}

// Has enabled cards with a gauge manager renumber their gauges, in the order of m_cards; disabled
// cards and cards without a manager are only logged.
void System::renumberGauges()
{
    debug("renumberGauges()");
    for (ExpansionCard *card : std::as_const(m_cards)) {
        if (!card->isEnabled())
            qDebug("Card in slot %d is disabled.", card->slot());
        else if (GaugeManager *gauges = card->gaugeManager())
            gauges->renumberGauges();
        else
            qDebug("Card in slot %d has no gauge manager.", card->slot());
    }
}
