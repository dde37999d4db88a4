// Input-line scaling, mnemonics and day-file records.
#include "Analog420Line.h"

#include "CardDayFile.h"
#include "CardTypeTable.h"
#include "ExpansionCard.h"
#include "StorageManager.h"
#include "System.h"

#include "Clock.h"
#include "DataFile.h"
#include "DebugText.h"
#include "MnemonicManager.h"

#include <QString>
#include <QtEndian>

#include <cmath>

namespace Analog420Line
{

namespace
{

// Adding a half and truncating rounds to the nearest, so 99.5 gives 100. The limits are tested
// while the value is still a double, because converting one that does not fit an int is undefined.
int clampedCount(double value)
{
    const double rounded = std::trunc(value + 0.5);
    if (!(rounded >= 0.0)) // also NaN
        return 0;
    return rounded > 65535.0 ? 65535 : int(rounded);
}

} // namespace

// The result is not limited to the two end values. With 0 and 10000, 12 mA gives 5000, 3 mA gives
// -625 and 22 mA gives 11250. A 20 mA value below the 4 mA value works too and yields a falling
// scale.
float scaled(float current, float value4mA, float value20mA)
{
    return float(double(value4mA) + (double(current) - 4.0) * (double(value20mA) - double(value4mA)) / 16.0);
}

int currentCount(float current)
{
    // 20 mA gives 52428, and from 25 mA upwards the count stays at 65535.
    return clampedCount(double(current) * 65535.0 / 25.0);
}

int userCount(float scaledValue)
{
    // Negative values become 0 and fractions are lost, so -625 is published as 0 in Iuser while
    // Fuser keeps it.
    return clampedCount(double(scaledValue));
}

void setMnemonics(MnemonicManager &mnemonics, int number, int slot, int line, float current,
                  float scaledValue)
{
    const QString prefix = QStringLiteral("I%1").arg(number);
    mnemonics.setMnemonicValue(prefix + QStringLiteral("name"),
                               QStringLiteral("s%1l%2").arg(slot).arg(line + 1), 10);
    mnemonics.setMnemonicValue(prefix + QStringLiteral("F"), current);
    mnemonics.setMnemonicValue(prefix + QStringLiteral("Fuser"), scaledValue);
    mnemonics.setMnemonicValue(prefix + QStringLiteral("I"), currentCount(current));
    mnemonics.setMnemonicValue(prefix + QStringLiteral("Iuser"), userCount(scaledValue));
    mnemonics.setMnemonicValue(prefix + QStringLiteral("bitmask"), 0);
}

// The widths 1 + 2 + 4 + 4 and the id byte make the 12 bytes of frameRecord(), so the two must
// change together. A refused field ends the chain and the result is false.
bool addFrameRecordType(DataFile &file)
{
    const int index = file.addRecordType(QStringLiteral("frame"), FrameRecordID);
    if (index < 0)
        return false;
    return file.addRecordTypeMnemonic(index, QStringLiteral("LINE"), 5, 1) &&
           file.addRecordTypeMnemonic(index, QStringLiteral("COUNTS"), 3, 2) &&
           file.addRecordTypeMnemonic(index, QStringLiteral("CURRENT"), 6, 4) &&
           file.addRecordTypeMnemonic(index, QStringLiteral("OUTPUT"), 6, 4);
}

// The id is at 0, the line at 1, the counts at 2, the current at 4 and the output at 8. All
// numbers are little-endian whatever the machine.
QByteArray frameRecord(quint8 line, quint16 counts, float current, float output)
{
    QByteArray record(12, '\0');
    record[0] = char(FrameRecordID);
    record[1] = char(line);
    qToLittleEndian<quint16>(counts, record.data() + 2);
    qToLittleEndian<float>(current, record.data() + 4);
    qToLittleEndian<float>(output, record.data() + 8);
    return record;
}

bool recreateInputFile(CardDayFile &file, int slot, DebugTextTarget &debug)
{
    if (!g_pSystem || !g_pSystem->storageManager()) {
        debug.send("no storage manager yet, day file left for later");
        return true;
    }
    const QString folder = g_pSystem->storageManager()->filePrefixForInputCard(slot);
    const QString date = g_pSystem->clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
    CardDayFile::Texts texts;
    texts.opened = "input rawData opened";
    texts.created = "input rawData created";
    texts.createFailed = "input rawData create failed";
    texts.addFailed = "input rawData add raw failed";
    texts.headerFailed = "input rawData raw write header failed";
    const QString source = QStringLiteral("sys%1_slt%2.input.raw").arg(g_pSystem->serialNumber()).arg(slot);
    // The record type function is handed over as a callback, which ties the file to the layout
    // that frameRecord() writes.
    return file.recreate(folder, date, source, &addFrameRecordType, debug, texts);
}

void warnSharedInputNames(int slot, quint32 type)
{
    if (!g_pSystem)
        return;
    // The result 0 stands for a card that publishes no input lines, and it never equals the 1
    // tested for below.
    auto firstNumbers = [](const ExpansionCard *card) {
        // The numbers of the first lines a card publishes: VKD I/O always from 1, the
        // 4-20 mA and DGH cards after the lines of the cards before them.
        if (card->type() == CardType::VKDIO)
            return 1;
        if (card->type() == CardType::Analog420Input || card->type() == CardType::DGH_D5251)
            return g_pSystem->getAnalog420LineOffsetForSlot(card->slot()) + 1;
        return 0;
    };
    const bool vkd = type == CardType::VKDIO;
    // Only cards that start at number 1 can clash. A 4-20 mA card behind another one starts at 5,
    // beyond the VKD I/O card's three numbers.
    const int mine = vkd ? 1 : g_pSystem->getAnalog420LineOffsetForSlot(slot) + 1;
    if (mine != 1)
        return;
    for (const ExpansionCard *other : g_pSystem->cards()) {
        if (other->slot() == slot || firstNumbers(other) != 1)
            continue;
        // Two 4-20 mA/DGH cards never share numbers; a VKD I/O card shares with any.
        if (!vkd && other->type() != CardType::VKDIO)
            continue;
        // The lower slot is named first, so the text is the same whichever of the two cards is
        // being set up.
        g_pSystem->logSystemMessage(
            QStringLiteral(
                "Input cards in slots %1 and %2 both publish I1F and the input mnemonics after it; the last "
                "value written wins")
                .arg(qMin(slot, other->slot()))
                .arg(qMax(slot, other->slot())));
        // One message per call is enough, even if further cards share the numbers.
        return;
    }
}

// Asks for the slot's folder again each time and does nothing without a storage manager.
// runSlice() gets here before its records, so a file that recreateInputFile() left for later can
// still be opened.
void checkInputFileRollover(CardDayFile &file, int slot, DebugTextTarget &debug)
{
    if (g_pSystem && g_pSystem->storageManager() &&
        file.needsRollover(g_pSystem->storageManager()->filePrefixForInputCard(slot)))
        recreateInputFile(file, slot, debug);
}

} // namespace Analog420Line
