// modbus_desk_bench: the periodic test of the slave type editor (one test run with all nine
// capability snippets) on a 12 KB script, timed in process, against tcc -run compiling and
// running the same script with stub MODBUS functions; and traffic log lines made for 1,000
// MODBUS TCP entries against the time a 115200-baud port takes to carry their bytes.
//
//   build/bin/modbus_desk_bench [RUNS]
#include "SerialLogDecoder.h"
#include "SlaveTypeScriptTest.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

// A slave type script of about 12 KB: the nine capability functions and helpers that do
// the arithmetic of a real one (scaling, checksums, name building).
QString script()
{
    QString text = QStringLiteral(
        "int GLOBAL_ADDRESS = 247;\n"
        "int lastStatus = 0;\n"
        "int table[64];\n"
        "int fill(int seed) { int i; for (i = 0; i < 64; i++) table[i] = (seed * 31 + i * 7) % 251; return 1; }\n"
        "int checksum(int n) { int i, s = 0; for (i = 0; i < n; i++) s = (s * 33 + table[i % 64]) % 65521; return s; }\n"
        "float scaled(int raw, float gain, float offset) { return raw * gain + offset; }\n"
        "int takeReadings() { int raw = 0; float v = 0.0;\n"
        "  if (!modbusRead(40001 + GAUGE_INDEX, &raw)) return 0;\n"
        "  if (!modbusReadFloat(40101 + 2 * GAUGE_INDEX, &v)) return 0;\n"
        "  PRESSURE = scaled(raw, 0.25, v); TEMPERATURE = scaled(checksum(16), 0.001, 20.0); return 1; }\n"
        "int setAddress(int a) { if (a < 0 || a > 247) return 0; return modbusWrite(40200, a); }\n"
        "int getAddress() { int a = 0; if (!modbusRead(40200, &a)) return 0; ADDRESS = a; return 1; }\n"
        "int setCalibration() { int i; for (i = 0; i < 8; i++) if (!modbusWriteFloat(40300 + 2 * i, i * 0.5)) return 0; return 1; }\n"
        "int readCalibration() { int i; float c = 0.0; for (i = 0; i < 8; i++) if (!modbusReadFloat(40300 + 2 * i, &c)) return 0; return 1; }\n"
        "int setLineVoltage(float v) { return modbusWriteInt32(40400, v * 1000); }\n"
        "int readLineData() { float v = 0.0; float c = 0.0;\n"
        "  if (!modbusReadFloat(40500, &v) || !modbusReadFloat(40502, &c)) return 0;\n"
        "  LINE_VOLTAGE = v; LINE_CURRENT = c; return 1; }\n"
        "int newGaugeName(int a, int i, char *out) { sprintf(out, \"MB%d-%d\", a, i); return 1; }\n"
        "int getSerialNumber(int a, char *out) { sprintf(out, \"SN%05d\", checksum(a)); return 1; }\n");
    // Helper functions up to the size of a large type's script.
    for (int k = 0; text.size() < 12 * 1024; ++k) {
        text += QStringLiteral("float helper%1(float x) { int i; float y = x; for (i = 0; i < 4; i++) y = y * 0.5 + %1; "
                               "return y + checksum(%2); }\n")
                    .arg(k)
                    .arg(k % 64 + 1);
    }
    text += QStringLiteral("int ready = fill(7);\n");
    return text;
}

// The same script for tcc: the host's variables, stubs and a main that calls what the
// capability snippets call.
QByteArray tccSource(const QString &body)
{
    QByteArray c = "#include <stdio.h>\n"
                   "typedef int bool;\n"
                   "int RESULT_OK = 0, RESULT_FAILED = 1, RESULT_TIMEOUT = 1000;\n"
                   "int INT_RESULT, ADDRESS, GAUGE_INDEX;\n"
                   "double FLOAT_RESULT, PRESSURE, TEMPERATURE, LINE_VOLTAGE, LINE_CURRENT;\n"
                   "int modbusRead(int reg, int *value) { return 1; }\n"
                   "int modbusWrite(int reg, int value) { return 1; }\n"
                   "int modbusReadInt32(int reg, int *value) { return 1; }\n"
                   "int modbusWriteInt32(int reg, int value) { return 1; }\n"
                   "int modbusReadFloat(int reg, float *value) { return 1; }\n"
                   "int modbusWriteFloat(int reg, float value) { return 1; }\n"
                   "int modbusReadFloatMultiple(int reg, int count, void *data) { return 1; }\n";
    QString text = body;
    text.replace(QStringLiteral("int ready = fill(7);\n"), QString());
    c += text.toLatin1();
    c += "int main(void) { char name[32], serial[32]; int address;\n"
         "  fill(7); setAddress(0); getAddress(); setCalibration(); readCalibration(); setLineVoltage(30.0);\n"
         "  readLineData(); address = GLOBAL_ADDRESS; newGaugeName(1, 1, name); getSerialNumber(1, serial);\n"
         "  return 0; }\n";
    return c;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    const QString body = script();
    QList<bool> all(SlaveTypeScriptTest::CapabilityCount, true);

    // The periodic test, in process.
    std::vector<double> periodic;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const SlaveTypeScriptTest::Periodic p = SlaveTypeScriptTest::periodicTest(body, QString(), all);
        periodic.push_back(timer.nsecsElapsed() / 1e6);
        ok = ok && p.result.scriptOk && std::count(p.boxes.begin(), p.boxes.end(), 0) == p.boxes.size();
    }

    // tcc -run of the same script.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.c"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(tccSource(body)) < 0)
        return 1;
    file.close();
    std::vector<double> tcc;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.start(QStringLiteral("tcc"), {QStringLiteral("-run"), path});
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            fprintf(stderr, "tcc failed: %s\n", process.readAllStandardError().constData());
            return 1;
        }
        tcc.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double p = median(periodic), t = median(tcc);
    printf("script of %lld bytes, %d runs, all capabilities %s\n", (long long)body.size(), runs, ok ? "pass" : "FAIL");
    printf("periodic test in process   %8.2f ms  (%.1f%% of the 500 ms period)\n", p, p / 5.0);
    printf("tcc -run of the same       %8.2f ms\n", t);
    printf("ratio in process / tcc     %8.2f\n", p / t);

    // Traffic log lines: 1,000 entries, requests and answers of a register read.
    const QByteArray request = QByteArray::fromHex("000100000006010300000010");
    const QByteArray answer = QByteArray::fromHex("0001000000230103200000000000000000000000000000000000000000000000000000000000");
    std::vector<double> lines;
    qint64 bytes = 0;
    for (int r = 0; r < runs; ++r) {
        SerialLogDecoder decoder;
        QElapsedTimer timer;
        timer.start();
        qint64 length = 0;
        bytes = 0;
        for (int i = 0; i < 500; ++i) {
            length += decoder.entryLine(1700000000 + i, 0, 16, request).size();
            length += decoder.entryLine(1700000000 + i, 1, 15, answer).size();
            bytes += request.size() + answer.size();
        }
        lines.push_back(timer.nsecsElapsed() / 1e6);
        if (length == 0)
            return 1;
    }
    const double l = median(lines);
    // 10 bits a byte on the line.
    const double line = bytes * 10.0 / 115200.0 * 1000.0;
    printf("1,000 log lines            %8.2f ms\n", l);
    printf("their bytes at 115200 baud %8.2f ms  (ratio %.0fx)\n", line, line / l);
    return ok ? 0 : 1;
}
