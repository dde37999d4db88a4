// gauges_bench: one zoomed-out paint of wgtGraph (1600 x 400, offscreen) over 1e5 and 1e7
// samples, against one std::minmax_element pass over the same samples in the same run: a
// repaint of an unchanged graph (the timer's and an exposure's) and the first paint after the
// view changed. The grid, scales and text of an empty graph are a fixed cost of every paint
// (about 0.8 ms at this size), measured first: what a paint takes beyond the empty graph's
// should stay within 10 times the pass. Then the diagnostic tool opening a large capture
// (CaptureOpen.cpp) and its capture fetch from a simulated unit (CaptureFetch.cpp).
#include "CaptureOpen.h"
#include "wgtGraph.h"
#ifdef CAPTURE_FETCH
#include "CaptureFetch.h"
#endif

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Best of at least five runs and of 0.2 s of runs, in seconds.
template <typename Work> double best(Work work)
{
    double fastest = 1e9;
    QElapsedTimer total;
    total.start();
    for (int pass = 0; pass < 5 || total.elapsed() < 200; ++pass) {
        QElapsedTimer clock;
        clock.start();
        work();
        fastest = std::min(fastest, double(clock.nsecsElapsed()) / 1e9);
    }
    return fastest;
}

void paint()
{
    QImage image(1600, 400, QImage::Format_RGB32);
    wgtGraph empty;
    empty.setColor(Qt::red);
    empty.resize(1600, 400);
    // Adding no samples still marks the plot changed: each paint draws it whole.
    const double emptyPaint = best([&] {
        empty.addData(QVector<float>());
        empty.render(&image);
    });
    std::printf("empty graph paint %.3f ms (fixed cost of every paint)\n", emptyPaint * 1e3);
    std::printf("%-10s %-22s %12s %14s %12s %8s %s\n", "samples", "paint", "paint (ms)", "beyond empty",
                "minmax (ms)", "ratio", "target <= 10");
    for (const int count : {100000, 10000000}) {
        QVector<float> samples(count);
        for (int i = 0; i < count; ++i)
            samples[i] = float(std::sin(i * 0.001) * 100.0 + (i % 17));
        wgtGraph graph;
        graph.setColor(Qt::red);
        graph.resize(1600, 400);
        graph.addData(samples);
        volatile float sink = 0;
        const double pass = best([&] {
            const auto [low, high] = std::minmax_element(samples.cbegin(), samples.cend());
            sink = *low + *high;
        });
        graph.render(&image);
        const double repaint = best([&] { graph.render(&image); });
        // Each paint shows another window of nearly all samples.
        int shift = 0;
        const double changed = best([&] {
            shift ^= 1;
            graph.zoom(shift, count - shift);
            graph.render(&image);
        });
        for (const auto &[name, seconds] :
             {std::pair{"repaint, unchanged", repaint}, std::pair{"first after a change", changed}}) {
            const double beyond = std::max(0.0, seconds - emptyPaint);
            std::printf("%-10d %-22s %12.3f %14.3f %12.3f %8.2f %s\n", count, name, seconds * 1e3,
                        beyond * 1e3, pass * 1e3, beyond / pass, beyond <= 10 * pass ? "met" : "NOT met");
        }
    }
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // "paint", "open" or "fetch" runs only that part.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only.isEmpty() || only == QLatin1String("paint"))
        paint();
    if ((only.isEmpty() || only == QLatin1String("open")) && captureOpen() != 0)
        return 1;
#ifdef CAPTURE_FETCH
    if (only.isEmpty() || only == QLatin1String("fetch"))
        return captureFetch();
#endif
    return 0;
}
