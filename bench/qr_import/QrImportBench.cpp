// Benchmark: a clipboard picture of 4000 x 3000 pixels read for an identity request (as it is,
// then at the trial sizes) against ZXingReader on the same PNG, once with one small QR code of
// a request and once without any code. Both sides load the PNG. Prints the times and ratios
// (targets: with a code at most 1.5, without at most 5).
//   qr_import_bench [rounds, default 3]
#include "RequestImport.h"
#include "RequestPayload.h"
#include "TLIdentity.h"
#include "TLKey.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <cstdio>
#include <cstdlib>

namespace
{
double ourMs(const QString &png, bool *found)
{
    QElapsedTimer timer;
    timer.start();
    const QImage picture(png);
    QByteArray payload;
    *found = !RequestImport::readRequest(picture, &payload, [](const QString &) {}).isNull();
    return timer.nsecsElapsed() / 1e6;
}

double zxingMs(const QString &png, bool *found)
{
    QElapsedTimer timer;
    timer.start();
    QProcess reader;
    reader.start(QStringLiteral("ZXingReader"), {QStringLiteral("-format"), QStringLiteral("QRCode"), png});
    reader.waitForFinished(600000);
    const double ms = timer.nsecsElapsed() / 1e6;
    *found = reader.exitCode() == 0 && !reader.readAllStandardOutput().contains("No barcode found");
    return ms;
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir;

    // A request signed by its own key, as a small code (module 3 px) in a large picture.
    TLIdentity request = TLIdentity::create(
        TLIdentity::User, QStringLiteral("/newIdentities/42"), QStringLiteral("Kari Nordmann"),
        QStringLiteral("Nordal"), QStringLiteral("Rig 7"), QString(), QString(), QString(), false, QString());
    if (!request.sign(TLKey_Private::generate()))
        return 1;
    const QString codePng = dir.filePath(QStringLiteral("code.png"));
    QProcess qrencode;
    qrencode.start(QStringLiteral("qrencode"), {QStringLiteral("-8"), QStringLiteral("-s"),
                                                QStringLiteral("3"), QStringLiteral("-o"), codePng});
    qrencode.write(RequestPayload::make(request));
    qrencode.closeWriteChannel();
    if (!qrencode.waitForFinished(60000) || qrencode.exitCode() != 0) {
        std::fprintf(stderr, "qrencode failed\n");
        return 1;
    }
    QImage page(4000, 3000, QImage::Format_RGB32);
    page.fill(QColor(236, 236, 236));
    {
        QPainter painter(&page);
        painter.setPen(Qt::darkGray);
        for (int x = 0; x < 4000; x += 97)
            painter.drawLine(x, 0, x + 300, 3000);
    }
    const QString without = dir.filePath(QStringLiteral("without.png"));
    page.save(without);
    {
        QPainter painter(&page);
        painter.drawImage(2600, 1700, QImage(codePng));
    }
    const QString with = dir.filePath(QStringLiteral("with.png"));
    page.save(with);

    for (const auto &[name, png] : {std::pair{"one small code", with}, std::pair{"no code", without}}) {
        double ours = 0, theirs = 0;
        bool oursFound = false, theirsFound = false;
        for (int i = 0; i < rounds; ++i) {
            ours += ourMs(png, &oursFound);
            theirs += zxingMs(png, &theirsFound);
        }
        std::printf("%-15s ours %8.1f ms  ZXingReader %8.1f ms  ratio %.2f  found %s/%s\n", name,
                    ours / rounds, theirs / rounds, ours / theirs, oursFound ? "yes" : "no",
                    theirsFound ? "yes" : "no");
    }
    return 0;
}
