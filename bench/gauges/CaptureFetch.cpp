// The capture fetch of the diagnostic tool through a simulated unit over loopback (bus daemon,
// card-rack simulator, scada, netbridge): a 410 KB capture from "View" until the tool has it
// open, against its block count times the median round trip of one small request (0x2135) on
// the same connection in the same run.
#include "CaptureFetch.h"
#include "LinkRequest.h"

#include "LinkGaugeUnit.h"

#include "GaugeControllers.h"
#include "Message.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "UserPrompt.h"
#include "wgtDiagnosticAnalysis.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTableWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
// The size leaves whole samples after the 20-byte header: (410000 - 20) / 4 = 102495. In blocks of
// 1024 bytes it rounds up to 401.
constexpr int CaptureBytes = 410000;
constexpr int Address = 33;
constexpr int Index = 7;

// Runs the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    // The condition is asked before the clock, so one that already holds returns without turning
    // the loop. Time is checked only between turns, so a slow event handler can stretch the wait
    // past timeoutMs.
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

double median(std::vector<double> values)
{
    // Sorts its own copy, so the caller keeps the order of the runs. Of 201 trips it takes index
    // 100, of 5 fetches index 2; an even count gives the upper of the two middle values.
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// A versioned capture of the given size: header, line samples, no events.
QByteArray capture(int bytes)
{
    QByteArray file(bytes, '\0');
    // The header is five 32-bit words, 20 bytes, and each sample takes 4 more. Bytes left over
    // after the last whole sample keep the zero fill.
    const int samples = (bytes - 20) / 4;
    qToLittleEndian<qint32>(-1, file.data());
    qToLittleEndian<qint32>(1, file.data() + 4);
    qToLittleEndian<qint32>(samples, file.data() + 8);
    qToLittleEndian<qint32>(0, file.data() + 12);
    qToLittleEndian<qint32>(1000, file.data() + 16);
    // Each word carries two values. The upper half steps up by one every 8 samples from 2000 to
    // 2399 and then starts again, the lower half cycles from 600 to 612. Sample 8 is 2001 above
    // and 608 below.
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<quint32>(quint32(2000 + (i / 8) % 400) << 16 | quint32(600 + i % 13),
                                 file.data() + 20 + 4 * i);
    return file;
}

// Borrows the simulated unit of a test fixture outside a test runner. The empty TestBody only
// makes the class concrete; run() calls SetUp and TearDown itself.
class FetchBench : public LinkGaugeUnit
{
public:
    void TestBody() override {}
    int run();
};

int FetchBench::run()
{
    SetUp();
    // SetUp returns nothing, and a fatal assertion merely leaves the function it stands in, so the
    // failure has to be asked for here and again after startGaugeUnit.
    if (HasFatalFailure()) {
        std::printf("capture fetch: no simulated unit here\n");
        return 1;
    }
    const QString folder = root() + QStringLiteral("/root/data/Default/diagnostics");
    QDir().mkpath(folder);
    // Slot 2, address 33 and index 7 in the name are the same three values the requests below
    // carry; change them together.
    const QString unitFile =
        QStringLiteral("%1/slt2_adr%2_diagnostic-%3.rec").arg(folder).arg(Address).arg(Index);
    if (!writeFile(unitFile, capture(CaptureBytes))) {
        std::printf("capture fetch: cannot write the unit's capture\n");
        return 1;
    }
    startGaugeUnit();
    if (HasFatalFailure()) {
        std::printf("capture fetch: the simulated unit did not start\n");
        return 1;
    }
    QTemporaryDir data;
    SCADAConnection connection(data.path());
    bool loggedIn = false;
    QObject::connect(&connection, &SCADAConnection::loginComplete, [&] { loggedIn = true; });
    connection.connectToHost(QHostAddress::LocalHost, port);
    GaugeDriverCardController *driver = nullptr;
    // The lookup is repeated on each turn, because login and the slot's controller may come in
    // either order. qobject_cast gives null for a missing controller as well as for one of another
    // type.
    if (!waitFor(
            [&] {
                driver = qobject_cast<GaugeDriverCardController *>(connection.controllerForSlot(2));
                return loggedIn && driver;
            },
            30000)) {
        std::printf("capture fetch: the desktop did not log in\n");
        return 1;
    }

    // The link's round trip: the capture's length, asked again and again.
    int answers = 0;
    int length = 0, created = 0;
    // Besides counting answers, this keeps the length and time the unit reported, which the tool
    // is handed further down.
    const QMetaObject::Connection counting = QObject::connect(
        driver, &GaugeDriverCardController::gaugeDiagnosticInfo, [&](int, int, int, int bytes, int time) {
            ++answers;
            length = bytes;
            created = time;
        });
    std::vector<double> trips;
    for (int i = 0; i < 201; ++i) {
        Message message;
        message.construct(MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH, "css", 2, Address, Index);
        // Taken before the request goes out, so that only an answer arriving after it ends the
        // wait. One request is under way at a time, which makes each trip a full round trip.
        const int before = answers;
        QElapsedTimer clock;
        clock.start();
        LinkRequest::sendBuilt(&connection, message);
        if (!waitFor([&] { return answers > before; }, 10000)) {
            std::printf("capture fetch: no answer to 0x2135\n");
            return 1;
        }
        trips.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    // From here length and created stay fixed, whatever the controller signals while the tool is
    // fetching.
    QObject::disconnect(counting);
    const double trip = median(trips);
    // Rounds up, so a partly filled last block counts: (410000 + 1023) / 1024 = 401.
    const int blocks = (length + 1023) / 1024;

    UserPrompt::Script quiet; // no box waits for a click
    wgtDiagnosticAnalysis tool;
    tool.setCardController(driver);
    // Called directly, in place of a signal from the controller, to give the tool its one capture.
    // The table is then found by its object name, so that name must stay as it is in the form.
    tool.gaugeDiagnosticInfo(2, Address, Index, length, created);
    auto *files = tool.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    files->setCurrentCell(0, 0);
    std::vector<double> fetches;
    bool same = true;
    for (int pass = 0; pass < 5; ++pass) {
        // No local copy: the whole capture comes over.
        if (!tool.currentFile().isEmpty())
            QFile::remove(tool.currentFile());
        // Comes after the removal, which still needs the old path. The wait below then cannot be
        // met by the previous pass.
        tool.openDiagnosticFile(QString()); // forget the last one
        QElapsedTimer clock;
        clock.start();
        tool.on_btnView_clicked();
        // All three must hold: a file is named, loading is over and samples are there. The time
        // therefore includes reading the capture in, not just the transfer.
        if (!waitFor(
                [&] {
                    return !tool.currentFile().isEmpty() && !tool.loadingCapture() &&
                           tool.points().size() > 0;
                },
                60000)) {
            std::printf("capture fetch: the capture did not arrive\n");
            return 1;
        }
        fetches.push_back(double(clock.nsecsElapsed()) / 1e9);
        QFile local(tool.currentFile());
        QFile remote(unitFile);
        // Compared after the time was taken, so it costs the measurement nothing. Once a pass
        // differs or a file cannot be opened, same stays false.
        same = same && local.open(QIODevice::ReadOnly) && remote.open(QIODevice::ReadOnly) &&
               local.readAll() == remote.readAll();
    }
    const double fetch = median(fetches);
    // With a trip of 0.2 ms, 401 blocks make 80.2 ms, and a fetch of 100 ms gives ratio 1.25,
    // which is met. A missed target or differing bytes show only in this text; the return value is
    // still 0.
    std::printf(
        "capture fetch of %d bytes: %.1f ms (%d blocks x median 0x2135 round trip %.3f ms = %.1f ms); "
        "ratio %.2f, target <= 1.3: %s%s\n",
        length, fetch * 1e3, blocks, trip * 1e3, blocks * trip * 1e3, fetch / (blocks * trip),
        fetch <= 1.3 * blocks * trip ? "met" : "NOT met", same ? "" : " (FETCHED BYTES DIFFER)");
    TearDown();
    return 0;
}
} // namespace

// Needs the application object to exist already, since waiting turns its event loop.
int captureFetch()
{
    FetchBench bench;
    return bench.run();
}
