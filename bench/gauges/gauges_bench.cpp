// gauges_bench: one zoomed-out paint of wgtGraph (1600 x 400, offscreen) over 1e5 and 1e7
// samples, against one std::minmax_element pass over the same samples in the same run.
// The paint should stay within 10 times the pass.
#include "wgtGraph.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Best of a few runs, in seconds.
template <typename Work> double best(Work work)
{
    double fastest = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
        QElapsedTimer clock;
        clock.start();
        work();
        fastest = std::min(fastest, double(clock.nsecsElapsed()) / 1e9);
    }
    return fastest;
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("%-10s %14s %14s %8s\n", "samples", "paint (s)", "minmax (s)", "ratio");
    for (const int count : {100000, 10000000}) {
        QVector<float> samples(count);
        for (int i = 0; i < count; ++i)
            samples[i] = float(std::sin(i * 0.001) * 100.0 + (i % 17));
        wgtGraph graph;
        graph.setColor(Qt::red);
        graph.resize(1600, 400);
        graph.addData(samples);
        QImage image(1600, 400, QImage::Format_RGB32);
        const double paint = best([&] { graph.render(&image); });
        volatile float sink = 0;
        const double pass = best([&] {
            const auto [low, high] = std::minmax_element(samples.cbegin(), samples.cend());
            sink = *low + *high;
        });
        std::printf("%-10d %14.6f %14.6f %8.2f\n", count, paint, pass, paint / pass);
    }
    return 0;
}
