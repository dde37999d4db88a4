// What the gauge families share for their day files: walking a file's records, the counter
// reset mark, the good-frame recount, and the one-minute pressure and temperature histories.
#pragma once

#include <QString>

#include <functional>
#include <initializer_list>

class DataFile;
class GaugeManager;
class MnemonicHistory;

namespace GaugeDayRecords
{

using Log = std::function<void(const QString &)>;
using Visit = std::function<void(quint8 id, const char *bytes, int length)>;

// One mnemonic of a record type a family declares in its day file.
struct Field {
    const char *name;
    quint8 type;
    int width;
};

// Declares record type id with its mnemonics; false when the file refuses any of them.
bool declare(DataFile &file, const char *name, quint8 id, std::initializer_list<Field> fields);

// Walks the records of a file from its first one; the read position and the lock are as
// before afterwards. False when the first record cannot be reached.
bool walkRecords(DataFile &file, bool lock, const Visit &visit, const Log &log);

// Writes an error record (the time, then the code and the text in a zero-padded block of
// textBytes, the text cut to leave its zero) into the gauge's "err" file.
bool writeErrorRecord(DataFile *file, qint64 time, qint32 code, const QByteArray &text, int textBytes,
                      const Log &log);

// Writes the counter reset mark into the gauge's "err" or "calc" file.
bool writeCounterReset(DataFile *file, const char *kind, int slot, int address, const Log &log);

// The calc records after the file's last reset mark.
int countGoodFrames(DataFile &file, bool lock, const Log &log);

// Publishes both histories as G<n>PH000... and G<n>TH000... for the gauge numbered n on the line.
void publishHistories(GaugeManager *line, int gaugeNumber, const MnemonicHistory &pressures,
                      const MnemonicHistory &temperatures);

// Adds a frame's values when its time starts a new step; true when it was added.
bool addToHistories(MnemonicHistory &pressures, MnemonicHistory &temperatures, quint64 time, float pressure,
                    float temperature);

} // namespace GaugeDayRecords
