/*
 * Turns the records of a data file into CSV text, a slice of work at a time. start() sets up a run
 * and step() is called until it answers true; it reads records in order, lets time records move
 * the clock and passes the rest to State::convert. Records whose line needs no earlier values are
 * copied into a batch with their clock, while lines built from remembered values are made at once
 * and join the same batch as text. Formatter threads turn batches into text in parallel, and
 * OrderedSink passes the texts on in batch order, so the output follows the file's order.
 */
#include "GdfCsvConverter.h"

#include "DataFile.h"
#include "DeskLog.h"
#include "ExportData.h"
#include "GdfField.h"
#include "GdfText.h"
#include "GdfTimeRecord.h"
#include "UnitsCatalogue.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace GdfText;

namespace
{
// Stands for "no K factor waiting". The exact float comparison in convert() works because this
// same constant is what gets assigned.
constexpr float NoKFactor = -999.0f;
// Records laid out per batch for the formatter threads.
constexpr int BatchRecords = 8192;
// Whichever limit is reached first sends the batch. A 10-byte record takes 32 bytes laid out (tag
// 1, clock 8, start 8, flag 1, length 4, record 10), so 8192 of them come to exactly 262144 bytes;
// longer records reach the byte limit first.
constexpr size_t BatchBytes = 256 * 1024;
// Threads that turn batches into text.
constexpr int FormatterThreads = 4;

// Payload bytes (after the type byte) each decoded type needs.
int neededLength(int id)
{
    // Each value must reach the last byte that recordLine or convert() reads for the type, since
    // gdfField is called there without another length check. Type 4 reads its last field at byte 9
    // of the record, so it needs 9 bytes after the type byte. Types that are not listed need 0 and
    // pass the check at any length.
    switch (id) {
    case 4:
    case 5:
        return 9;
    case 10:
        return 5;
    case 20:
    case 96:
    case 97:
    case 99:
        return 8;
    case 90:
        return 12;
    case 100:
        return 11;
    case 101:
        return 37;
    case 102:
        return 48;
    case 103:
    case 104:
        return 4;
    case 110:
    case 120:
        return 7;
    case 111:
        return 2;
    case 114:
        return 5;
    case 115:
        return 10;
    case 116:
        return 9;
    case 117:
        return 5;
    case 180:
    case 185:
        return 13;
    case 181:
    case 186:
        return 8;
    case 190:
        return 22;
    case 195:
        return 32;
    case 200:
        return 13;
    case 201:
        return 11;
    case 210:
    case 211:
        return 12;
    case 251:
        return 12;
    case 252:
        return 15;
    case 254:
        return 12;
    case 255:
        return 17;
    default:
        return 0;
    }
}

// Shared by types 110 and 111: 110 fills the first four value columns and 111 the last two, each
// leaving the other's cells empty.
const char *const ValveHeaderA = "DateTime,SecondsFromStart,PacketID,PacketData,CRC,Status,Command,Num";
// Shared by types 114 to 117. Each fills some of the eight value columns and pads the others, so
// cells and empty() counts in recordLine must add up to eight.
const char *const ValveHeaderB = "DateTime,SecondsFromStart,ErrorCode,Version,Revision,Address,valveState,"
                                 "voltagePhase1,voltagePhase2,Temperature";
const char *const SystemHeader =
    "DateTime,SecondsFromStart,AmbientTemp,DieTemp,FreeMemory,CPULoad,Connections,DiskFree,CardFree,CardSize";

QByteArray hubHeader()
{
    // 81 columns in all: two for time, 15 settings, then four groups of 16 channels. Type 102
    // lines must produce the same count in the same order.
    QByteArray header(
        "DateTime,SecondsFromStart,LoggerSN,ConfigID,Address,PortConfig,SampleRate,GSMID,PresUnit,"
        "PresAtmos,PresOffset,TempUnit,FlowUnit,XBEEPreID,XBEENetID,XBEEPower,SDFileNo");
    for (const char *group : {"STypeCH", "SSigCH", "SBattCH", "STempCH"})
        for (int i = 1; i <= 16; ++i)
            header += ',' + QByteArray(group) + QByteArray::number(i);
    return header;
}

// The text of data lines: the cells of one line at a time, appended to `text`.
struct LineText {
    ExportText text;
    // Each LineText has its own time converter, buffer and clock, which is what lets the formatter
    // threads work without sharing a lock on them.
    LocalTime localTime{true};
    unitsConversion pressure, temperature, voltage, current;
    qint64 clock = 0, start = 0;

    void begin()
    {
        const std::string &time = localTime.text(quint32(clock));
        if (time.size() == 19) { // a four-digit year: one fixed-size copy, no call
            std::memcpy(text.room(19), time.data(), 19);
            text.commit(19);
        } else {
            text.append(time.data(), time.size());
        }
        // Signed on purpose: the clock can be set to a time before the start, and the cell is then
        // negative.
        dec(clock - start);
    }
    void end() { text += '\n'; }
    void dec(qint64 v)
    {
        // Writes straight into the buffer: room() reserves, commit() keeps only what was used. 25
        // bytes hold the comma and the longest 64-bit number, 20 characters with its sign.
        char *at = text.room(25);
        *at = ',';
        text.commit(1 + size_t(decText(at + 1, v)));
    }
    void g6(double v)
    {
        char *at = text.room(49);
        *at = ',';
        text.commit(1 + size_t(g6Text(at + 1, v)));
    }
    void fixed(double v, int digits)
    {
        text += ',';
        appendFixed(text, v, digits);
    }
    void empty(int count)
    {
        // Every cell brings its own leading comma, so a bare comma is an empty cell.
        for (int i = 0; i < count; ++i)
            text += ',';
    }
    // The line of a record whose text depends on nothing but the record, its time and the
    // start (and, for type 96, whether a type-98 record came before it).
    void recordLine(const char *r, int length, int id, bool extended96);
    // The text of a batch of laid-out records.
    void format(const char *batch, size_t size);
};

// The header of the records that recordLine writes; null for the other types.
const char *recordHeader(int id, bool extended96)
{
    // A type listed here must also have a case in recordLine: convert() counts its line and lays
    // the record out without making any text itself. Types answering null are handled by the
    // switch in convert().
    switch (id) {
    case 4:
        return "DateTime,SecondsFromStart,FCODE,FCNT,RCNT,CRC,STATUS";
    case 5:
        return "DateTime,SecondsFromStart,Pressure,Temperature";
    case 10:
        return "DateTime,SecondsFromStart,errorCode,errorText";
    case 20:
        return "DateTime,SecondsFromStart,RSSI,STATUS,TAC,CID";
    case 90:
        return "DateTime,SecondsFromStart,Raw,Voltage,Current";
    case 96:
        return extended96 ? "DateTime,SecondsFromStart,PRAW,TRAW,TVIN,TPC,TEC,VIN,VOUT,IOUT"
                          : "DateTime,SecondsFromStart,PRAW,TRAW";
    case 97:
        return "DateTime,SecondsFromStart,RD1_BATV,RD1_TEMP";
    case 99:
        return "DateTime,SecondsFromStart,Voltage,Current";
    case 100:
        return "DateTime,SecondsFromStart,Line,Counts,Current_mA,Scaled";
    case 110:
    case 111:
        return ValveHeaderA;
    case 114:
    case 115:
    case 116:
    case 117:
        return ValveHeaderB;
    case 120:
        return "DateTime,SecondsFromStart,ID,Data,CRC,STATUS";
    case 180:
    case 185:
        return "DateTime,SecondsFromStart,SlaveAddress,FunctionCode,Regs[0],Regs[1],Regs[2],Regs[3],CRC,"
               "STATUS";
    case 181:
    case 186:
        return "DateTime,SecondsFromStart,SlaveAddress,FunctionCode,StartRegister,RegCount,CRC";
    case 190:
        return "DateTime,SecondsFromStart,SerialNumber,SeqNo,RawPressure,RawTemperature,Extra,CRC,STATUS";
    case 195:
        return "DateTime,SecondsFromStart,Press1,Temp1,Press2,Temp2,VX,Vy,U0,U1,U2,U3,U4,CRC,STATUS";
    case 200:
        return "DateTime,SecondsFromStart,Sync,SlaveAddress,RawPressure,RawTemperature,V1,V2,CS,STATUS";
    case 201:
        return "DateTime,SecondsFromStart,RawPressure,RawTemperature,SeqNo,CS,STATUS";
    case 210:
        return "DateTime,SecondsFromStart,SlaveAddress,RawTemperature,RawPressure,CRC,STATUS";
    case 211:
        return "DateTime,SecondsFromStart,SlaveAddress,VX,VY,CRC,STATUS";
    default:
        return nullptr;
    }
}

// A batch: entries of text made as records were read, and of records laid out with their
// times for recordLine.
enum BatchEntry : char { TextEntry = 0, RecordEntry = 1 };

// Where the formatter threads put their texts: the sink, taken in the batches' order.
struct OrderedSink {
    // Called with `lock` held, so calls from different threads never overlap, though they come
    // from whichever formatter thread has its turn.
    CsvSink sink;
    std::mutex lock;
    std::condition_variable turnTaken;
    quint64 turn = 0; // the number of the batch whose text goes next
    bool failed = false, abandoned = false;

    // Writes the text of batch `number` once every earlier batch's text is written.
    void write(quint64 number, const ExportText &text)
    {
        std::unique_lock<std::mutex> hold(lock);
        turnTaken.wait(hold, [&] { return abandoned || turn == number; });
        // fromRawData lends the bytes without copying, and the buffer is reused for the next
        // batch, so the sink has to be done with them when it returns. After one refusal nothing
        // more is offered to it.
        if (!abandoned && !failed && !text.empty() &&
            !sink(QByteArray::fromRawData(text.data(), qsizetype(text.size()))))
            failed = true;
        // The turn advances even when the text was empty or refused; otherwise the threads holding
        // later batches, and drain(), would wait forever.
        ++turn;
        turnTaken.notify_all();
    }
};

// A thread that formats batches, one at a time, and writes their texts in turn.
struct FormatterThread {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    // `working` says who owns the batch fields: while it is true they belong to this thread, while
    // it is false sendBatch() may replace them. It is read and changed under `lock`.
    bool working = false, quit = false;
    quint64 number = 0; // of the batch it holds
    std::vector<char> batch;
    size_t batchSize = 0;
    LineText lines;
    OrderedSink *output = nullptr;

    void run()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // `quit` is looked at first, so a batch handed over but not yet begun is dropped. A
            // run that should keep everything therefore calls drain() before stopThreads().
            wake.wait(hold, [this] { return quit || working; });
            if (quit)
                return;
            // Formatting runs without the lock; the batch stays untouched meanwhile because
            // `working` is still true.
            hold.unlock();
            lines.text.clear();
            lines.format(batch.data(), batchSize);
            output->write(number, lines.text);
            hold.lock();
            // Cleared only after the text has been written, so a free thread also means that its
            // previous batch has left.
            working = false;
            wake.notify_all();
        }
    }
};
} // namespace

// The state of one run. It belongs to the thread that calls step(); the formatter threads reach
// only their own FormatterThread and the shared `output`. Being a LineText itself, it can write
// the lines that depend on remembered records.
struct GdfCsvConverter::State : LineText {
    // Not owned: it has to outlive the run.
    DataFile *file = nullptr;
    // Used when no formatter thread could be started; the threads use the copy in `output`.
    CsvSink sink;

    // `lines` counts data lines without the header, and counts a line when its record is taken,
    // before its text is written.
    int records = 0, lines = 0;
    bool extended96 = false;
    float kFactor = NoKFactor;
    // The settings of the last type-101 record, in the order of the header columns. hub[0] at 0
    // means there are none to print.
    quint16 hub[15] = {};
    quint8 hubTypes[16] = {};
    // Syst, SyEx, SyE2 values kept for the system status lines.
    float ambient = 0, die = 0, cpuLoad = 0;
    quint32 freeMemory = 0;
    quint8 connections = 0;
    quint32 diskFree = 0, cardFree = 0, cardSize = 0;
    float sysVoltage = 0, sysCurrent = 0, sysTemp = 0;
    quint16 apvcc = 0;
    qint8 sysFlags = 0;
    bool sawSyEx = false, sawSyE2 = false, sawSyE3 = false;

    // True from the beginning, so a step() before any start() returns at once without touching a
    // file.
    bool finished = true, cancelled = false, failed = false;

    // The batch being laid out, how many records it holds, and the formatter threads; batch
    // number n goes to thread n % count, and the texts go to the sink in the batches' order.
    std::vector<char> batch; // only the first batchSize bytes hold entries
    size_t batchSize = 0;
    int batchRecords = 0;
    std::vector<std::unique_ptr<FormatterThread>> threads;
    OrderedSink output;
    // Number of the next batch to hand over. It equals output.turn once every batch has been
    // written, which is what drain() waits for.
    quint64 queued = 0;

    // The threads point into this object, and destroying a std::thread that is still joinable ends
    // the program, so they are joined before the members go.
    ~State() { stopThreads(); }
    void startThreads()
    {
        // Four, whatever the machine: with one on two cores, the records waited for the text
        // while the text waited for the records, each core idle half the time.
        const int count = FormatterThreads;
        for (int i = 0; i < count; ++i) {
            auto worker = std::make_unique<FormatterThread>();
            // Copied once per thread, so the conversions must be set before startThreads() is
            // called.
            worker->lines.pressure = pressure;
            worker->lines.temperature = temperature;
            worker->lines.voltage = voltage;
            worker->lines.current = current;
            worker->output = &output;
            try {
                worker->thread = std::thread([w = worker.get()] { w->run(); });
            } catch (const std::system_error &) {
                break; // fewer threads, or the text made here
            }
            threads.push_back(std::move(worker));
        }
    }
    void stopThreads()
    {
        {
            // This comes before the joins: a thread may be waiting for the turn of an earlier
            // batch whose own thread quits without writing it, and it would never wake otherwise.
            std::lock_guard<std::mutex> hold(output.lock);
            output.abandoned = true; // what is not written yet stays unwritten
            output.turnTaken.notify_all();
        }
        for (auto &worker : threads) {
            {
                std::lock_guard<std::mutex> hold(worker->lock);
                worker->quit = true;
            }
            worker->wake.notify_all();
        }
        for (auto &worker : threads)
            worker->thread.join();
        threads.clear();
    }

    bool write(const ExportText &piece)
    {
        if (piece.empty() || failed)
            return !failed;
        if (!sink(QByteArray::fromRawData(piece.data(), qsizetype(piece.size()))))
            failed = true;
        return !failed;
    }
    bool sinkFailed()
    {
        // Takes over the threads' failure. It looks only while there are threads, so it has to be
        // called before stopThreads() empties the list; without threads, write() sets `failed`
        // directly.
        if (!threads.empty()) {
            std::lock_guard<std::mutex> hold(output.lock);
            failed = failed || output.failed;
        }
        return failed;
    }
    // Room for `size` more bytes of the batch.
    char *batchRoom(size_t size)
    {
        // The storage grows and is not shrunk. From empty, asking for 32 bytes gives 262176, so
        // one allocation usually lasts a whole batch. A resize can move the data, so a returned
        // pointer holds only until the next call.
        if (batchSize + size > batch.size())
            batch.resize(std::max(batch.size() * 2, batchSize + size + BatchBytes));
        char *at = batch.data() + batchSize;
        batchSize += size;
        return at;
    }
    // Moves the text made while reading into the batch.
    void takeText()
    {
        if (text.empty())
            return;
        const quint32 size = quint32(text.size());
        // Layout of a text entry: tag, 4-byte size, then the bytes. format() reads it back in the
        // same order.
        char *p = batchRoom(1 + sizeof size + size);
        *p++ = TextEntry;
        std::memcpy(p, &size, sizeof size);
        std::memcpy(p + sizeof size, text.data(), size);
        text.clear();
    }
    void addRecord(const char *r, int length)
    {
        // Text made earlier, such as the header line, has to enter the batch before this record or
        // the output order would change.
        takeText();
        // Tag, clock, start, type-96 flag, length, then the whole record with its type byte. The
        // values are stored per record because the reader moves on and may change them before a
        // thread formats this entry.
        char *p = batchRoom(1 + 2 * sizeof(qint64) + 1 + sizeof length + size_t(length));
        *p++ = RecordEntry;
        std::memcpy(p, &clock, sizeof clock);
        p += sizeof clock;
        std::memcpy(p, &start, sizeof start);
        p += sizeof start;
        *p++ = extended96 ? 1 : 0;
        std::memcpy(p, &length, sizeof length);
        p += sizeof length;
        std::memcpy(p, r, size_t(length));
        ++batchRecords;
    }
    // Sends the batch to the next formatter thread (or formats it here when there is none);
    // false once the sink has failed.
    bool sendBatch()
    {
        // Text still waiting belongs to this batch, also when no record follows it.
        takeText();
        if (batchSize == 0)
            return !failed;
        if (threads.empty()) {
            // A separate LineText, so that format(), which overwrites clock and start, leaves the
            // reader's own values alone.
            LineText here;
            here.pressure = pressure;
            here.temperature = temperature;
            here.voltage = voltage;
            here.current = current;
            here.format(batch.data(), batchSize);
            batchSize = 0;
            batchRecords = 0;
            return write(here.text);
        }
        // Batches go round the threads in turn. With each thread holding one batch and this call
        // waiting for its turn, a slow sink holds back the reading instead of letting batches pile
        // up.
        FormatterThread &worker = *threads[size_t(queued % threads.size())];
        {
            std::unique_lock<std::mutex> hold(worker.lock);
            worker.wake.wait(hold, [&worker] { return !worker.working; }); // its last batch written
            worker.batch.swap(batch); // the spent batch's storage, kept for the next records
            worker.batchSize = batchSize;
            worker.number = queued;
            worker.working = true;
        }
        worker.wake.notify_all();
        ++queued;
        batchSize = 0;
        batchRecords = 0;
        return !sinkFailed();
    }
    // Every queued batch's text to the sink.
    bool drain()
    {
        if (!sendBatch())
            return false;
        if (!threads.empty()) {
            std::unique_lock<std::mutex> hold(output.lock);
            // The turn reaches `queued` when the last batch handed over has been written, and each
            // write notifies this wait.
            output.turnTaken.wait(hold, [this] { return output.turn == queued; });
        }
        return !sinkFailed();
    }
    // The header rule: the first line of a run sets the start and writes its header.
    void header(const char *line)
    {
        if (lines != 0)
            return;
        // The first line's time becomes the start, so its SecondsFromStart is 0. convert() calls
        // this before laying out the record, which then carries the new start.
        start = clock;
        text.append(line);
        text += '\n';
    }
    // A line written here: counted.
    void end()
    {
        // Hides the base version without being virtual: recordLine keeps calling the uncounted
        // LineText::end(), and convert() counts those lines itself.
        LineText::end();
        ++lines;
    }
    void convert(const char *r, int length, int id);
    void systPart()
    {
        g6(temperature.toScaled(ambient));
        g6(temperature.toScaled(die));
        dec(freeMemory);
        g6(cpuLoad);
        dec(connections);
    }
    void syexPart()
    {
        dec(diskFree);
        dec(cardFree);
        dec(cardSize);
    }
    void sye2Part()
    {
        g6(voltage.toScaled(sysVoltage));
        g6(current.toScaled(sysCurrent));
        g6(temperature.toScaled(sysTemp));
        dec(apvcc);
    }
};

void LineText::recordLine(const char *r, int length, int id, bool extended96)
{
    switch (id) {
    case 4:
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<qint32>(r, 2));
        dec(gdfField<qint16>(r, 6));
        dec(gdfField<quint8>(r, 8));
        dec(gdfField<quint8>(r, 9));
        end();
        return;
    case 5:
        begin();
        g6(pressure.toScaled(gdfField<float>(r, 1)));
        g6(temperature.toScaled(gdfField<float>(r, 5)));
        end();
        return;
    case 10: {
        // The text ends at the first zero byte, at the record's end or at byte 127, whichever
        // comes first. A 9-byte record without a zero byte gives the four characters at bytes 5 to
        // 8.
        const int last = qMin(length, 127); // the text stops at byte 127 at the latest
        int stop = 5;
        while (stop < last && r[stop] != '\0')
            ++stop;
        begin();
        dec(gdfField<qint32>(r, 1));
        text += ',';
        appendField(text, r + 5, stop - 5);
        end();
        return;
    }
    case 20:
        begin();
        dec(gdfField<qint8>(r, 1));
        dec(gdfField<qint8>(r, 2));
        text += ',';
        appendHex(text, gdfField<quint16>(r, 3), 4);
        text += ',';
        appendHex(text, quint32(gdfField<qint32>(r, 5)), 8);
        end();
        return;
    case 90:
        begin();
        dec(gdfField<quint32>(r, 1));
        g6(gdfField<float>(r, 5));
        g6(gdfField<float>(r, 9));
        end();
        return;
    case 96:
        begin();
        dec(gdfField<quint32>(r, 1));
        dec(gdfField<quint32>(r, 5));
        // Six zero cells for the six columns, TVIN to IOUT, that the extended header adds.
        if (extended96)
            text.append(",0,0,0,0,0,0");
        end();
        return;
    case 97:
        begin();
        g6(gdfField<float>(r, 1));
        g6(gdfField<float>(r, 5));
        end();
        return;
    case 99:
        begin();
        g6(gdfField<float>(r, 1));
        g6(gdfField<float>(r, 5));
        end();
        return;
    case 100:
        begin();
        dec(gdfField<qint8>(r, 1));
        dec(gdfField<quint16>(r, 2));
        g6(gdfField<float>(r, 4));
        g6(gdfField<float>(r, 8));
        end();
        return;
    case 110:
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint32>(r, 2));
        dec(gdfField<quint8>(r, 6));
        dec(gdfField<quint8>(r, 7));
        // Command and Num, which type 111 fills.
        empty(2);
        end();
        return;
    case 111:
        begin();
        // PacketID to Status, which type 110 fills.
        empty(4);
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint8>(r, 2));
        end();
        return;
    case 114:
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint8>(r, 2));
        dec(gdfField<quint8>(r, 3));
        dec(gdfField<quint16>(r, 4));
        empty(4);
        end();
        return;
    case 115:
        begin();
        dec(gdfField<quint8>(r, 1));
        empty(3);
        dec(gdfField<quint8>(r, 2));
        g6(voltage.toScaled(gdfField<float>(r, 3)));
        g6(voltage.toScaled(gdfField<float>(r, 7)));
        empty(1);
        end();
        return;
    case 116:
        begin();
        dec(gdfField<quint8>(r, 1));
        empty(4);
        g6(voltage.toScaled(gdfField<float>(r, 2)));
        g6(voltage.toScaled(gdfField<float>(r, 6)));
        empty(1);
        end();
        return;
    case 117:
        begin();
        dec(gdfField<quint8>(r, 1));
        empty(6);
        g6(temperature.toScaled(gdfField<float>(r, 2)));
        end();
        return;
    case 120:
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<qint32>(r, 2));
        dec(gdfField<quint8>(r, 6));
        dec(gdfField<quint8>(r, 7));
        end();
        return;
    case 180:
    case 185:
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint8>(r, 2));
        // Four 16-bit registers at bytes 3, 5, 7 and 9, which puts the CRC at byte 11.
        for (int i = 0; i < 4; ++i)
            dec(gdfField<quint16>(r, 3 + 2 * i));
        dec(gdfField<quint16>(r, 11));
        dec(gdfField<quint8>(r, 13));
        end();
        return;
    case 181:
    case 186:
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint8>(r, 2));
        dec(gdfField<quint16>(r, 3));
        dec(gdfField<quint16>(r, 5));
        dec(gdfField<quint16>(r, 7));
        end();
        return;
    case 190:
        begin();
        dec(gdfField<quint32>(r, 1));
        dec(gdfField<quint32>(r, 5));
        g6(gdfField<float>(r, 9));
        g6(gdfField<float>(r, 13));
        dec(gdfField<quint32>(r, 17));
        dec(gdfField<quint8>(r, 21));
        dec(gdfField<quint8>(r, 22));
        end();
        return;
    case 195:
        begin();
        // Six floats at bytes 1, 5, 9, 13, 17 and 21, then five single bytes from 25 to 29.
        for (int i = 0; i < 6; ++i)
            fixed(gdfField<float>(r, 1 + 4 * i), 6);
        for (int i = 0; i < 5; ++i)
            dec(gdfField<quint8>(r, 25 + i));
        dec(gdfField<quint16>(r, 30));
        dec(gdfField<quint8>(r, 32));
        end();
        return;
    case 200:
        begin();
        // RawTemperature has the two bytes between V1 and V2.
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint8>(r, 2));
        dec(gdfField<quint32>(r, 3));
        dec(gdfField<quint16>(r, 8));
        dec(gdfField<quint8>(r, 7));
        dec(gdfField<quint16>(r, 10));
        dec(gdfField<quint8>(r, 12));
        dec(gdfField<quint8>(r, 13));
        end();
        return;
    case 201:
        begin();
        dec(gdfField<quint32>(r, 1));
        dec(gdfField<quint32>(r, 5));
        dec(gdfField<quint8>(r, 9));
        dec(gdfField<quint8>(r, 10));
        dec(gdfField<quint8>(r, 11));
        end();
        return;
    case 210:
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint32>(r, 2));
        dec(gdfField<quint32>(r, 6));
        dec(gdfField<quint16>(r, 10));
        dec(gdfField<quint8>(r, 12));
        end();
        return;
    case 211:
        begin();
        dec(gdfField<quint8>(r, 1));
        g6(gdfField<float>(r, 2));
        g6(gdfField<float>(r, 6));
        dec(gdfField<quint16>(r, 10));
        dec(gdfField<quint8>(r, 12));
        end();
        return;
    default:
        return;
    }
}

void LineText::format(const char *batch, size_t size)
{
    // Mirrors takeText() and addRecord(): a change of layout there must be made here too. Numbers
    // are read by memcpy because entries follow each other without padding and may lie at any
    // address.
    const char *p = batch;
    const char *const end = p + size;
    while (p < end) {
        if (*p++ == TextEntry) {
            quint32 size;
            std::memcpy(&size, p, sizeof size);
            p += sizeof size;
            text.append(p, size);
            p += size;
            continue;
        }
        std::memcpy(&clock, p, sizeof clock);
        p += sizeof clock;
        std::memcpy(&start, p, sizeof start);
        p += sizeof start;
        const bool extended = *p++ != 0;
        int length;
        std::memcpy(&length, p, sizeof length);
        p += sizeof length;
        // The id is taken from the record's own first byte, so the batch does not store it
        // separately.
        recordLine(p, length, quint8(p[0]), extended);
        p += length;
    }
}

void GdfCsvConverter::State::convert(const char *r, int length, int id)
{
    // `length` includes the type byte. Type 103 needs 4 bytes, so a record of 5 passes while one
    // of 4 is logged and gives no line. The check comes first so that the fixed offsets below stay
    // within the record.
    if (length - 1 < neededLength(id)) {
        DeskLog::line(QStringLiteral("SHORT RECORD TYPE %1 (%2 bytes)").arg(id).arg(length));
        return;
    }
    if (const char *line = recordHeader(id, extended96)) {
        // Must come before the count goes up, since header() writes only while `lines` is 0.
        header(line);
        ++lines;
        addRecord(r, length);
        return;
    }
    // What remains is skipped, remembered for later lines, or written here because its line needs
    // remembered values.
    switch (id) {
    case 0:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
    case 253:
        return;
    case 98:
        // Stays set for the rest of the run. Type-96 records already laid out keep the flag they
        // were stored with.
        extended96 = true;
        return;
    case 101:
        hub[0] = gdfField<quint16>(r, 1);
        hub[1] = gdfField<quint16>(r, 3);
        hub[2] = gdfField<quint8>(r, 5);
        hub[3] = gdfField<quint8>(r, 6);
        hub[4] = gdfField<quint8>(r, 7);
        hub[5] = gdfField<quint16>(r, 8);
        hub[6] = gdfField<quint8>(r, 10);
        hub[7] = gdfField<quint16>(r, 11);
        hub[8] = gdfField<quint8>(r, 13);
        hub[9] = gdfField<quint8>(r, 14);
        hub[10] = gdfField<quint8>(r, 15);
        hub[11] = gdfField<quint8>(r, 16);
        hub[12] = gdfField<quint16>(r, 17);
        hub[13] = gdfField<quint8>(r, 19);
        hub[14] = gdfField<quint16>(r, 20);
        for (int i = 0; i < 16; ++i)
            hubTypes[i] = gdfField<quint8>(r, 22 + i);
        return;
    case 102:
        // The check spares building the long header again for each record; header() would ignore
        // it anyway.
        if (lines == 0)
            header(hubHeader().constData());
        begin();
        if (hub[0] != 0) {
            for (int i = 0; i < 15; ++i) {
                // Kept in tenths: 10132 is written as 1013.2.
                if (i == 7)
                    fixed(hub[7] / 10.0, 1);
                else
                    dec(hub[i]);
            }
            for (quint8 type : hubTypes)
                dec(type);
        } else {
            // The 15 settings and 16 channel types of a type-101 record, left empty when none came
            // since the last line.
            empty(31);
        }
        for (int i = 0; i < 32; ++i)
            dec(gdfField<quint8>(r, 1 + i));
        for (int i = 0; i < 16; ++i)
            dec(gdfField<qint8>(r, 33 + i));
        end();
        // The settings are printed once, on the first type-102 line after them; later lines leave
        // those cells empty until another type 101 arrives.
        hub[0] = 0;
        return;
    case 103:
        header("DateTime,SecondsFromStart,FlowKFactor,Reading");
        begin();
        if (kFactor == NoKFactor)
            empty(1);
        else
            fixed(kFactor, 6);
        fixed(gdfField<float>(r, 1), 6);
        end();
        // A K factor serves one reading only; the next needs its own type-104 record or its cell
        // stays empty.
        kFactor = NoKFactor;
        return;
    case 104:
        kFactor = gdfField<float>(r, 1);
        return;
    case 255:
        ambient = gdfField<float>(r, 1);
        die = gdfField<float>(r, 5);
        freeMemory = gdfField<quint32>(r, 9);
        cpuLoad = gdfField<float>(r, 13);
        connections = gdfField<quint8>(r, 17);
        header(SystemHeader);
        // A status report can span several records, and the line is written by the furthest kind
        // seen so far in the order 255, 254, 252, 251. For 255, 254, 255, 254 the first three
        // records give two lines and the last a third: the second 255 only stores its values, for
        // the 254 after it to print.
        if (!sawSyEx && !sawSyE2 && !sawSyE3) {
            begin();
            systPart();
            end();
        }
        return;
    case 254:
        diskFree = gdfField<quint32>(r, 1);
        cardFree = gdfField<quint32>(r, 5);
        cardSize = gdfField<quint32>(r, 9);
        // From here on type 255 writes no line of its own. The flags are not reset within a run.
        sawSyEx = true;
        if (!sawSyE2 && !sawSyE3) {
            begin();
            systPart();
            syexPart();
            end();
        }
        return;
    case 252:
        sysVoltage = gdfField<float>(r, 1);
        sysCurrent = gdfField<float>(r, 5);
        sysTemp = gdfField<float>(r, 9);
        apvcc = gdfField<quint16>(r, 13);
        sysFlags = gdfField<qint8>(r, 15);
        sawSyE2 = true;
        if (!sawSyE3) {
            begin();
            systPart();
            syexPart();
            sye2Part();
            dec(sysFlags);
            end();
        }
        return;
    case 251:
        sawSyE3 = true;
        begin();
        systPart();
        syexPart();
        sye2Part();
        empty(1);
        dec(sysFlags);
        fixed(gdfField<float>(r, 1), 1);
        fixed(gdfField<float>(r, 5), 1);
        fixed(gdfField<float>(r, 9), 1);
        end();
        return;

    default:
        DeskLog::line(QStringLiteral("UNHANDLED RECORD TYPE %1").arg(id));
        return;
    }
}

GdfCsvConverter::GdfCsvConverter() : d(new State) {}
GdfCsvConverter::~GdfCsvConverter() = default;

void GdfCsvConverter::start(DataFile *file, CsvSink sink)
{
    // Destroying the old state stops its threads, so starting again drops whatever an earlier run
    // had not yet written.
    d.reset(new State);
    d->file = file;
    d->sink = sink;
    d->output.sink = std::move(sink);
    d->pressure = findUnitsClass(QStringLiteral("Pressure")).currentConversion;
    d->temperature = findUnitsClass(QStringLiteral("Temperature")).currentConversion;
    d->voltage = findUnitsClass(QStringLiteral("Voltage")).currentConversion;
    d->current = findUnitsClass(QStringLiteral("Current")).currentConversion;
    // Provisional: header() moves the start to the time of the first line.
    d->clock = d->start = file ? qint64(file->creationTime()) : 0;
    // With no file the run is over at once, with no records, no lines and no failure.
    d->finished = file == nullptr;
    if (file)
        d->startThreads();
}

bool GdfCsvConverter::step(int budgetMs)
{
    if (d->finished)
        return true;
    QElapsedTimer timer;
    timer.start();
    DataFile *file = d->file;
    // sendBatch() may wait for the formatter threads while this lock is held, so the sink must not
    // need it.
    file->lock(); // one lock for the whole step, not one per record
    const auto unlock = qScopeGuard([file]() { file->unlock(); });
    for (int n = 0;; ++n) {
        if (d->cancelled) {
            d->stopThreads(); // what they were making is dropped
            d->text.clear();
            d->batchSize = 0;
            d->finished = true;
            return true;
        }
        // The timer is read once in 256 rounds, first after 255 records, so a step can run past
        // its budget by that many records, or by a wait for a busy thread.
        if ((n & 255) == 255 && timer.elapsed() >= budgetMs)
            break;
        DataFileRecord::Type id;
        int length;
        const char *record = file->viewRecordLocked(length, id);
        if (!record) {
            if (length == DataFile::IncompleteRecord)
                DeskLog::line(QStringLiteral("Data file %1 ends inside a record").arg(d->file->filename()));
            // The order matters: drain() lets the threads finish and picks up their failure, while
            // stopThreads() alone would drop the batches in hand. A refused text shows in
            // failed(), not in the answer of step().
            d->drain();
            d->stopThreads();
            d->finished = true;
            return true;
        }
        ++d->records;
        if (GdfTimeRecord::apply(record, length, d->clock)) {
            // For a file whose creation time is 0, the first type-1 record that gives a time
            // supplies the start.
            if (int(id) == 1 && d->start == 0)
                d->start = d->clock;
        } else {
            d->convert(record, length, int(id));
        }
        // Text not yet moved into the batch counts too, so lines written here also fill it.
        if ((d->batchRecords >= BatchRecords || d->batchSize + d->text.size() >= BatchBytes) &&
            !d->sendBatch()) {
            d->stopThreads();
            d->finished = true;
            return true;
        }
    }
    // What is laid out goes on while the caller waits for the next step.
    if (!d->sendBatch()) {
        d->stopThreads();
        d->finished = true;
    }
    return d->finished;
}

void GdfCsvConverter::cancel()
{
    // Only marks the run. The next step() sees the mark before reading a record, stops the threads
    // and finishes; until then isFinished() does not change.
    d->cancelled = true;
}
bool GdfCsvConverter::isFinished() const
{
    return d->finished;
}
bool GdfCsvConverter::wasCancelled() const
{
    return d->cancelled;
}
bool GdfCsvConverter::failed() const
{
    return d->failed;
}
QString GdfCsvConverter::errorString() const
{
    return d->failed ? QStringLiteral("The CSV text could not be written") : QString();
}
int GdfCsvConverter::records() const
{
    return d->records;
}
int GdfCsvConverter::lines() const
{
    return d->lines;
}

bool convertGdfToCsv(DataFile *file, const CsvSink &sink, int &records, int &lines)
{
    GdfCsvConverter converter;
    converter.start(file, sink);
    // The budget is about 12 days in milliseconds, so one step normally does everything; the loop
    // covers the case where it does not.
    while (!converter.step(1 << 30)) {
    }
    records = converter.records();
    lines = converter.lines();
    return !converter.failed();
}
