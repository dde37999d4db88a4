// Test doubles of the explorer's data: a fragment holding its samples in memory and a source
// whose scan state the test sets; helpers for grab() images at a fixed time zone.
#pragma once

#include "DEDataFragment.h"
#include "DEDataSource.h"
#include "DEJobSetView.h"
#include "ScopedZone.h"

#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QWidget>

#include <ctime>

namespace ExplorerTest
{
class MemoryFragment : public DEDataFragment
{
public:
    MemoryFragment(DEDataSource *source, const QString &name, const DEDataSet &samples, quint32 start,
                   quint32 end)
        : DEDataFragment(source, name, start, end), m_samples(samples)
    {
        for (const DEDataSeries &series : samples.series)
            m_mnemonics.append(series.mnemonic);
    }
    QString typeName() const override { return QStringLiteral("Memory"); }
    QString location() const override { return QStringLiteral("memory:") + m_name; }
    bool loadData(quint32 start, quint32 end, DEDataSet &set) override
    {
        ++loads;
        for (DEDataSeries &series : set.series) {
            const DEDataSeries *mine = m_samples.find(series.mnemonic);
            if (!mine)
                continue;
            for (const DEDataPoint &p : mine->points)
                if (p.time >= start && p.time <= end)
                    series.points.append(p);
        }
        return true;
    }
    int loads = 0;

private:
    DEDataSet m_samples;
};

class TestSource : public DEDataSource
{
public:
    using DEDataSource::DEDataSource;
    bool reloadFragment(DEDataFragment *) override { return false; }
    bool isInitialized() const override { return initialized; }
    QString stateText() const override { return state; }
    QStringList stageTexts() const override { return stages; }
    int progress() const override { return percent; }

    // One fragment over the samples' span; every series becomes a mnemonic described as itself.
    MemoryFragment *addSamples(const DEDataSet &samples, const QString &unitsClass = QString())
    {
        quint32 start = 0, end = 0;
        samples.timeRange(start, end);
        auto *fragment =
            new MemoryFragment(this, QStringLiteral("memory%1").arg(fragments().size()), samples, start, end);
        addFragment(fragment);
        for (const DEDataSeries &series : samples.series) {
            DEMnemonicInfo info;
            info.name = series.mnemonic;
            info.description = series.mnemonic + QStringLiteral(" description");
            info.unitsClass = unitsClass;
            addMnemonic(info);
        }
        sortFragments();
        return fragment;
    }

    bool initialized = true;
    QString state;
    QStringList stages;
    int percent = 0;
};

// A series of points (time, value) under one name.
inline DEDataSeries series(const QString &mnemonic, const QVector<DEDataPoint> &points)
{
    DEDataSeries s;
    s.mnemonic = mnemonic;
    s.points = points;
    return s;
}

inline bool isColour(QRgb pixel, const QColor &c)
{
    return qRed(pixel) == c.red() && qGreen(pixel) == c.green() && qBlue(pixel) == c.blue();
}

inline int countColour(const QImage &image, const QColor &c, QRect area = QRect())
{
    if (area.isNull())
        area = image.rect();
    area = area.intersected(image.rect());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += isColour(image.pixel(x, y), c);
    return n;
}

// Pixel columns of the area holding the colour at least once.
inline int columnsHolding(const QImage &image, const QColor &c, QRect area)
{
    area = area.intersected(image.rect());
    int n = 0;
    for (int x = area.left(); x <= area.right(); ++x)
        n += countColour(image, c, QRect(QPoint(x, area.top()), QPoint(x, area.bottom()))) > 0;
    return n;
}

// A graph whose frame is read on its worker is grabbed again once its frame has come in; a
// graph whose window moves meanwhile (following live data) until a grab finds its frame read.
inline QImage grabImage(QWidget *widget)
{
    QImage image = widget->grab().toImage();
    auto *view = qobject_cast<DEJobSetView *>(widget);
    for (int tries = 0; view && view->framePending() && tries < 50; ++tries) {
        QSignalSpy arrived(view, &DEJobSetView::frameArrived);
        if (!arrived.wait(30000))
            break;
        image = widget->grab().toImage();
    }
    return image.convertToFormat(QImage::Format_RGB32);
}
} // namespace ExplorerTest
