// panels_bench: 1, 2, 4 and 8 gauge-driver pages offscreen, each on its Comms tab, fed the
// simulator card's line words at 10,000 samples per second as the unit sends them
// (MESSAGE_GAUGEDRIVER_LINE_DATA_LZF blocks of up to 2000 words) through the real line-card
// controllers into their live graphs, in real time, so the graphs' own repaint timers run as
// on a desk. Measures the GUI thread's CPU per line-second, against lzf_decompress of the
// same blocks alone in the same run. One line should stay under 5% of a core.
#include "CardPanelFactory.h"
#include "GaugeControllers.h"
#include "Message.h"
#include "NewUserIdentity.h"
#include "PermissionNames.h"
#include "SCADAConnection.h"
#include "SimCardLine.h"
#include "StartupIdentity.h"
#include "TLCloudEngine.h"
#include "UnitCommands.h"
#include "wgtGaugeDriverCard.h"
#include "widgetGraph.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTabWidget>

extern "C" {
#include <lzf.h>
}

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr int SampleRate = 10000;
constexpr int BlockWords = 2000; // what the unit puts in one line-data message
constexpr int BlocksPerSecond = SampleRate / BlockWords;

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The simulator card's line for the seconds given, one HXR command played every 100 ms,
// as LZF blocks the way the unit compresses them.
std::vector<QByteArray> lineBlocks(int seconds)
{
    std::map<uint16_t, uint32_t> registers;
    SimCardLine line(&registers, 0x08000800, SampleRate, 0);
    const std::vector<uint32_t> command = SimCardLine::hxrCommandSamples({33, 0x01});
    std::vector<QByteArray> blocks;
    std::vector<uint32_t> words(BlockWords);
    std::vector<char> compressed(BlockWords * 4);
    for (int b = 0; b < seconds * BlocksPerSecond; ++b) {
        for (int part = 0; part < 2; ++part) {
            line.hear(command, 4800);
            line.idleSamples(0, words.data() + part * BlockWords / 2, BlockWords / 2);
        }
        const unsigned n = lzf_compress(words.data(), BlockWords * 4, compressed.data(), BlockWords * 4 - 1);
        blocks.push_back(n > 0 ? QByteArray(compressed.data(), int(n)) : QByteArray());
    }
    return blocks;
}

struct Page {
    std::unique_ptr<GaugeDriverCardController> controller;
    wgtGaugeDriverCard *page = nullptr; // the controller's
    std::vector<Message> messages;
    int paints = 0;
};

class PaintCounter : public QObject
{
public:
    explicit PaintCounter(int *count) : m_count(count) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++*m_count;
        return false;
    }

private:
    int *m_count;
};
} // namespace

int main(int argc, char **argv)
{
    // A home of its own, with an identity that may see the line.
    QTemporaryDir home;
    for (const char *variable :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(variable, home.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationName(QStringLiteral("panels_bench"));
    StartupIdentity::prepareKeyStorage();
    QString error;
    const TLIdentity identity =
        StartupIdentity::prepareDeviceSignPair(TLCloudEngine::findComputerName(),
                                               TLCloudEngine::findLoggedInUser())
            ? NewUserIdentity::createSigned(
                  QStringLiteral("Bench"), QStringLiteral("Kestrova"), QStringLiteral("Field"),
                  {PermissionNames::viewData, PermissionNames::advancedFunctions}, &error)
            : TLIdentity();
    if (identity.isNull()) {
        std::fprintf(stderr, "no identity: %s\n", qPrintable(error));
        return 1;
    }
    TLCloudEngine::engine().setIdentity(identity);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
    installCardPanelFactory();
    QTemporaryDir dir;
    SCADAConnection connection(dir.path()); // never opened: requests are dropped

    const std::vector<QByteArray> blocks = lineBlocks(seconds);
    qint64 raw = 0, packed = 0;
    for (const QByteArray &b : blocks)
        packed += b.size();
    raw = qint64(blocks.size()) * BlockWords * 4;

    // The peer: decompressing the same blocks, nothing else.
    std::vector<char> out(9024);
    const int repeats = 200;
    volatile unsigned sink = 0;
    const double d0 = threadSeconds();
    for (int r = 0; r < repeats; ++r)
        for (const QByteArray &b : blocks)
            sink += lzf_decompress(b.constData(), unsigned(b.size()), out.data(), unsigned(out.size()));
    const double lzfPerLineSecond = (threadSeconds() - d0) / (repeats * seconds);

    std::printf("line blocks: %d s at %d samples/s, %lld bytes raw, %lld packed\n", seconds, SampleRate,
                (long long)raw, (long long)packed);
    std::printf("lzf_decompress alone: %.3f us CPU per line-second\n\n", lzfPerLineSecond * 1e6);
    std::printf("%-6s %18s %14s %12s %14s\n", "lines", "GUI CPU/line-s", "% of a core", "vs lzf",
                "paints/line-s");
    for (const int lines : {1, 2, 4, 8}) {
        std::vector<Page> pages(static_cast<size_t>(lines));
        std::vector<std::unique_ptr<PaintCounter>> counters;
        for (int i = 0; i < lines; ++i) {
            Page &p = pages[size_t(i)];
            const int slot = i + 1;
            p.controller =
                std::make_unique<GaugeDriverCardController>(&connection, int(CardType::GaugeDriver), slot);
            p.page = dynamic_cast<wgtGaugeDriverCard *>(p.controller->createPanel(nullptr));
            if (!p.page) {
                std::fprintf(stderr, "no line page\n");
                return 1;
            }
            p.page->resize(958, 308);
            p.page->move(0, 320 * i);
            p.page->show();
            auto *tabs = p.page->findChild<QTabWidget *>(QStringLiteral("tabs"));
            tabs->setCurrentIndex(tabs->indexOf(p.page->findChild<QWidget *>(QStringLiteral("comms"))));
            counters.push_back(std::make_unique<PaintCounter>(&p.paints));
            p.page->graph()->installEventFilter(counters.back().get());
            for (const QByteArray &b : blocks) {
                Message m;
                m.construct(MESSAGE_GAUGEDRIVER_LINE_DATA_LZF, "cB", slot, b);
                p.messages.push_back(std::move(m));
            }
        }
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        if (!pages[0].page->graph()->isVisible()) {
            std::fprintf(stderr, "the line graph is not shown\n");
            return 1;
        }
        for (Page &p : pages)
            p.paints = 0;

        // Each block is handed over when it is due, on the GUI thread's event loop.
        size_t next = 0;
        QElapsedTimer clock;
        QTimer feed;
        feed.setTimerType(Qt::PreciseTimer);
        feed.setInterval(5);
        QObject::connect(&feed, &QTimer::timeout, [&] {
            const size_t due = size_t(clock.elapsed() * BlocksPerSecond / 1000);
            for (; next < due && next < blocks.size(); ++next)
                for (Page &p : pages)
                    p.controller->handleNewMessage(&p.messages[next]);
            if (next >= blocks.size())
                app.quit();
        });
        const double c0 = threadSeconds();
        clock.start();
        feed.start();
        app.exec();
        const double cpu = threadSeconds() - c0;
        const double wall = clock.elapsed() / 1000.0;
        int paints = 0;
        for (Page &p : pages)
            paints += p.paints;
        const double perLineSecond = cpu / (double(lines) * seconds);
        std::printf("%-6d %15.3f ms %13.2f%% %11.0fx %14.1f\n", lines, perLineSecond * 1e3,
                    perLineSecond * 100.0, perLineSecond / lzfPerLineSecond, paints / (double(lines) * wall));
        std::fflush(stdout);
    }
    return sink == 0xFFFFFFFF ? 1 : 0;
}
