#include "GdfCsvConverter.h"

#include "DataFile.h"
#include "DeskLog.h"
#include "GdfField.h"
#include "GdfText.h"
#include "GdfTimeRecord.h"
#include "UnitsCatalogue.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <cstring>
#include <string>
#include <vector>

using namespace GdfText;

namespace
{
constexpr int RecordBufferSize = 65536;
constexpr int TextChunk = 64 * 1024;
constexpr float NoKFactor = -999.0f;

// Payload bytes (after the type byte) each decoded type needs.
int neededLength(int id)
{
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

const char *const ValveHeaderA = "DateTime,SecondsFromStart,PacketID,PacketData,CRC,Status,Command,Num";
const char *const ValveHeaderB = "DateTime,SecondsFromStart,ErrorCode,Version,Revision,Address,valveState,"
                                 "voltagePhase1,voltagePhase2,Temperature";
const char *const SystemHeader =
    "DateTime,SecondsFromStart,AmbientTemp,DieTemp,FreeMemory,CPULoad,Connections,DiskFree,CardFree,CardSize";

QByteArray hubHeader()
{
    QByteArray header(
        "DateTime,SecondsFromStart,LoggerSN,ConfigID,Address,PortConfig,SampleRate,GSMID,PresUnit,"
        "PresAtmos,PresOffset,TempUnit,FlowUnit,XBEEPreID,XBEENetID,XBEEPower,SDFileNo");
    for (const char *group : {"STypeCH", "SSigCH", "SBattCH", "STempCH"})
        for (int i = 1; i <= 16; ++i)
            header += ',' + QByteArray(group) + QByteArray::number(i);
    return header;
}
} // namespace

struct GdfCsvConverter::State {
    DataFile *file = nullptr;
    CsvSink sink;
    std::vector<char> buffer = std::vector<char>(RecordBufferSize);
    std::string text;
    LocalTime localTime{true};
    unitsConversion pressure, temperature, voltage, current;

    qint64 clock = 0, start = 0;
    int records = 0, lines = 0;
    bool extended96 = false;
    float kFactor = NoKFactor;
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

    bool finished = true, cancelled = false, failed = false;

    bool flush()
    {
        if (text.empty() || failed)
            return !failed;
        if (!sink(QByteArray::fromRawData(text.data(), qsizetype(text.size()))))
            failed = true;
        text.clear(); // keeps the allocation for the next piece
        return !failed;
    }
    // The header rule: the first line of a run sets the start and writes its header.
    void header(const QByteArray &line)
    {
        if (lines != 0)
            return;
        start = clock;
        text.append(line.constData(), size_t(line.size()));
        text += '\n';
    }
    void begin()
    {
        text += localTime.text(quint32(clock));
        text += ',';
        appendDec(text, clock - start);
    }
    void end()
    {
        text += '\n';
        ++lines;
    }
    void dec(qint64 v)
    {
        text += ',';
        appendDec(text, v);
    }
    void g6(double v)
    {
        text += ',';
        appendG6(text, v);
    }
    void fixed(double v, int digits)
    {
        text += ',';
        appendFixed(text, v, digits);
    }
    void empty(int count)
    {
        for (int i = 0; i < count; ++i)
            text += ',';
    }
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
    void convert(const char *r, int length, int id);
};

void GdfCsvConverter::State::convert(const char *r, int length, int id)
{
    if (length - 1 < neededLength(id)) {
        DeskLog::line(QStringLiteral("SHORT RECORD TYPE %1 (%2 bytes)").arg(id).arg(length));
        return;
    }
    switch (id) {
    case 0:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
    case 253:
        return;
    case 4:
        header("DateTime,SecondsFromStart,FCODE,FCNT,RCNT,CRC,STATUS");
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<qint32>(r, 2));
        dec(gdfField<qint16>(r, 6));
        dec(gdfField<quint8>(r, 8));
        dec(gdfField<quint8>(r, 9));
        end();
        return;
    case 5:
        header("DateTime,SecondsFromStart,Pressure,Temperature");
        begin();
        g6(pressure.toScaled(gdfField<float>(r, 1)));
        g6(temperature.toScaled(gdfField<float>(r, 5)));
        end();
        return;
    case 10: {
        header("DateTime,SecondsFromStart,errorCode,errorText");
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
        header("DateTime,SecondsFromStart,RSSI,STATUS,TAC,CID");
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
        header("DateTime,SecondsFromStart,Raw,Voltage,Current");
        begin();
        dec(gdfField<quint32>(r, 1));
        g6(gdfField<float>(r, 5));
        g6(gdfField<float>(r, 9));
        end();
        return;
    case 96:
        header(extended96 ? "DateTime,SecondsFromStart,PRAW,TRAW,TVIN,TPC,TEC,VIN,VOUT,IOUT"
                          : "DateTime,SecondsFromStart,PRAW,TRAW");
        begin();
        dec(gdfField<quint32>(r, 1));
        dec(gdfField<quint32>(r, 5));
        if (extended96)
            text += ",0,0,0,0,0,0";
        end();
        return;
    case 97:
        header("DateTime,SecondsFromStart,RD1_BATV,RD1_TEMP");
        begin();
        g6(gdfField<float>(r, 1));
        g6(gdfField<float>(r, 5));
        end();
        return;
    case 98:
        extended96 = true;
        return;
    case 99:
        header("DateTime,SecondsFromStart,Voltage,Current");
        begin();
        g6(gdfField<float>(r, 1));
        g6(gdfField<float>(r, 5));
        end();
        return;
    case 100:
        header("DateTime,SecondsFromStart,Line,Counts,Current_mA,Scaled");
        begin();
        dec(gdfField<qint8>(r, 1));
        dec(gdfField<quint16>(r, 2));
        g6(gdfField<float>(r, 4));
        g6(gdfField<float>(r, 8));
        end();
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
        header(hubHeader());
        begin();
        if (hub[0] != 0) {
            for (int i = 0; i < 15; ++i) {
                if (i == 7)
                    fixed(hub[7] / 10.0, 1);
                else
                    dec(hub[i]);
            }
            for (quint8 type : hubTypes)
                dec(type);
        } else {
            empty(31);
        }
        for (int i = 0; i < 32; ++i)
            dec(gdfField<quint8>(r, 1 + i));
        for (int i = 0; i < 16; ++i)
            dec(gdfField<qint8>(r, 33 + i));
        end();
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
        kFactor = NoKFactor;
        return;
    case 104:
        kFactor = gdfField<float>(r, 1);
        return;
    case 110:
        header(ValveHeaderA);
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint32>(r, 2));
        dec(gdfField<quint8>(r, 6));
        dec(gdfField<quint8>(r, 7));
        empty(2);
        end();
        return;
    case 111:
        header(ValveHeaderA);
        begin();
        empty(4);
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint8>(r, 2));
        end();
        return;
    case 114:
        header(ValveHeaderB);
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint8>(r, 2));
        dec(gdfField<quint8>(r, 3));
        dec(gdfField<quint16>(r, 4));
        empty(4);
        end();
        return;
    case 115:
        header(ValveHeaderB);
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
        header(ValveHeaderB);
        begin();
        dec(gdfField<quint8>(r, 1));
        empty(4);
        g6(voltage.toScaled(gdfField<float>(r, 2)));
        g6(voltage.toScaled(gdfField<float>(r, 6)));
        empty(1);
        end();
        return;
    case 117:
        header(ValveHeaderB);
        begin();
        dec(gdfField<quint8>(r, 1));
        empty(6);
        g6(temperature.toScaled(gdfField<float>(r, 2)));
        end();
        return;
    case 120:
        header("DateTime,SecondsFromStart,ID,Data,CRC,STATUS");
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<qint32>(r, 2));
        dec(gdfField<quint8>(r, 6));
        dec(gdfField<quint8>(r, 7));
        end();
        return;
    case 180:
    case 185:
        header(
            "DateTime,SecondsFromStart,SlaveAddress,FunctionCode,Regs[0],Regs[1],Regs[2],Regs[3],CRC,STATUS");
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint8>(r, 2));
        for (int i = 0; i < 4; ++i)
            dec(gdfField<quint16>(r, 3 + 2 * i));
        dec(gdfField<quint16>(r, 11));
        dec(gdfField<quint8>(r, 13));
        end();
        return;
    case 181:
    case 186:
        header("DateTime,SecondsFromStart,SlaveAddress,FunctionCode,StartRegister,RegCount,CRC");
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint8>(r, 2));
        dec(gdfField<quint16>(r, 3));
        dec(gdfField<quint16>(r, 5));
        dec(gdfField<quint16>(r, 7));
        end();
        return;
    case 190:
        header("DateTime,SecondsFromStart,SerialNumber,SeqNo,RawPressure,RawTemperature,Extra,CRC,STATUS");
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
        header("DateTime,SecondsFromStart,Press1,Temp1,Press2,Temp2,VX,Vy,U0,U1,U2,U3,U4,CRC,STATUS");
        begin();
        for (int i = 0; i < 6; ++i)
            fixed(gdfField<float>(r, 1 + 4 * i), 6);
        for (int i = 0; i < 5; ++i)
            dec(gdfField<quint8>(r, 25 + i));
        dec(gdfField<quint16>(r, 30));
        dec(gdfField<quint8>(r, 32));
        end();
        return;
    case 200:
        header("DateTime,SecondsFromStart,Sync,SlaveAddress,RawPressure,RawTemperature,V1,V2,CS,STATUS");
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
        header("DateTime,SecondsFromStart,RawPressure,RawTemperature,SeqNo,CS,STATUS");
        begin();
        dec(gdfField<quint32>(r, 1));
        dec(gdfField<quint32>(r, 5));
        dec(gdfField<quint8>(r, 9));
        dec(gdfField<quint8>(r, 10));
        dec(gdfField<quint8>(r, 11));
        end();
        return;
    case 210:
        header("DateTime,SecondsFromStart,SlaveAddress,RawTemperature,RawPressure,CRC,STATUS");
        begin();
        dec(gdfField<quint8>(r, 1));
        dec(gdfField<quint32>(r, 2));
        dec(gdfField<quint32>(r, 6));
        dec(gdfField<quint16>(r, 10));
        dec(gdfField<quint8>(r, 12));
        end();
        return;
    case 211:
        header("DateTime,SecondsFromStart,SlaveAddress,VX,VY,CRC,STATUS");
        begin();
        dec(gdfField<quint8>(r, 1));
        g6(gdfField<float>(r, 2));
        g6(gdfField<float>(r, 6));
        dec(gdfField<quint16>(r, 10));
        dec(gdfField<quint8>(r, 12));
        end();
        return;
    case 255:
        ambient = gdfField<float>(r, 1);
        die = gdfField<float>(r, 5);
        freeMemory = gdfField<quint32>(r, 9);
        cpuLoad = gdfField<float>(r, 13);
        connections = gdfField<quint8>(r, 17);
        header(SystemHeader);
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
    d.reset(new State);
    d->file = file;
    d->sink = std::move(sink);
    d->pressure = findUnitsClass(QStringLiteral("Pressure")).currentConversion;
    d->temperature = findUnitsClass(QStringLiteral("Temperature")).currentConversion;
    d->voltage = findUnitsClass(QStringLiteral("Voltage")).currentConversion;
    d->current = findUnitsClass(QStringLiteral("Current")).currentConversion;
    d->clock = d->start = file ? qint64(file->creationTime()) : 0;
    d->finished = file == nullptr;
    d->text.reserve(size_t(TextChunk) + 4096);
}

bool GdfCsvConverter::step(int budgetMs)
{
    if (d->finished)
        return true;
    QElapsedTimer timer;
    timer.start();
    char *record = d->buffer.data();
    DataFile *file = d->file;
    file->lock(); // one lock for the whole step, not one per record
    const auto unlock = qScopeGuard([file]() { file->unlock(); });
    for (int n = 0;; ++n) {
        if (d->cancelled) {
            d->text.clear();
            d->finished = true;
            return true;
        }
        if ((n & 255) == 255 && timer.elapsed() >= budgetMs)
            break;
        DataFileRecord::Type id;
        const int length = file->readRecordLocked(record, RecordBufferSize, id);
        if (length <= 0) {
            if (length == DataFile::IncompleteRecord)
                DeskLog::line(QStringLiteral("Data file %1 ends inside a record").arg(d->file->filename()));
            d->flush();
            d->finished = true;
            return true;
        }
        ++d->records;
        if (GdfTimeRecord::apply(record, length, d->clock)) {
            if (int(id) == 1 && d->start == 0)
                d->start = d->clock;
        } else {
            d->convert(record, length, int(id));
        }
        if (d->text.size() >= size_t(TextChunk) && !d->flush()) {
            d->finished = true;
            return true;
        }
    }
    if (!d->flush())
        d->finished = true;
    return d->finished;
}

void GdfCsvConverter::cancel()
{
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
    while (!converter.step(1 << 30)) {
    }
    records = converter.records();
    lines = converter.lines();
    return !converter.failed();
}
