// A plot of a growing buffer of float samples: value grid through a units class, Max/Avg/Min
// readouts of the visible window, markers, left-drag panning and right-drag box zoom.
#pragma once

#include "GraphMarker.h"

#include <QtCore/QList>
#include <QtCore/QTimer>
#include <QtCore/QVector>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

class wgtGraph : public QWidget
{
    Q_OBJECT
public:
    // A sample without a value: the line breaks there.
    static constexpr float NoValue = -999.0f;

    explicit wgtGraph(QWidget *parent = nullptr);

    void setUnitsClass(const QString &name);
    QString unitsClass() const { return m_unitsClass; }
    void setColor(const QColor &colour) { m_lineColour = colour; }
    QColor color() const { return m_lineColour; }
    // Keeps a copy; shown at the next repaint.
    void addMarker(const GraphMarker &marker);
    void addMarkers(const QList<GraphMarker> &markers);
    const QList<GraphMarker> &markers() const { return m_markers; }

    const QVector<float> &samples() const { return m_samples; }
    int viewOffset() const { return m_viewOffset; }
    int viewWidth() const { return m_viewWidth; }

    // The label of a major grid value: fixed, trailing zeros and point removed.
    static QString gridLabel(double value);

    // Smallest vertical span shown, in sample units.
    float minimumSpan = 0.0f;
    // While set, paint requests draw nothing (owners set it around long loads).
    bool paintSuppressed = false;
    // The most span fills and markers, and the time, one paint spends on them; a picture that
    // needs more is finished over the following turns of the event loop, so one paint never
    // holds the GUI thread long. A time of 0 sets no time limit.
    int markersPerTurn = 100000;
    int turnMilliseconds = 20;
    // True when the picture of the current state has been drawn to its end.
    bool pictureComplete() const;

public slots:
    void clear();
    void addData(const float *values, int count);
    void addData(const QVector<float> &values);
    void zoom(int offset, int width);
    void onTimer();

signals:
    void zoomEvent(int offset, int width);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // What the picture of the plot depends on; the picture is kept until one of these changes.
    struct PictureKey {
        quint64 revision = 0;
        int offset = 0, width = 0;
        QSize size;
        qreal ratio = 0;
        QString unitsClass;
        QString conversion;
        QRgb colour = 0;
        bool colourValid = false;
        float minimumSpan = 0;
        bool operator==(const PictureKey &other) const;
    };
    PictureKey pictureKey() const;
    // What the drawing steps of one picture share.
    struct GridLabel {
        QColor colour;
        QRect rect;
        QString text;
    };
    struct ColumnSummary {
        int x, begin, end;
        bool whole;
        float first, low, high;
    };
    struct PlotFrame {
        int offset = 0, count = 1;
        bool zoomedOut = false;
        QVector<ColumnSummary> columns;
        bool haveValue = false;
        float minimum = 0, maximum = 0, rawMinimum = 0, rawMaximum = 0;
        double average = 0, range = 1;
        QList<GridLabel> labels;
        int row(float v, int bottom, int plotHeight) const;
    };
    enum class Stage { Start, Fills, Body, Markers, Labels, Done };
    // Draws the picture onward from where the last turn left it, within one turn's share.
    void continuePlot(QPainter &painter);
    // The statistics and column extremes of the window.
    void measure();
    void drawBody(QPainter &painter);
    void drawMarker(QPainter &painter, const GraphMarker &marker) const;
    void drawZoomBox(QPainter &painter) const;
    bool markerVisible(const GraphMarker &marker) const;
    int column(qint64 sampleIndex) const;
    // The view spans all samples; the picture is drawn anew.
    void samplesChanged();

    QString m_unitsClass = QStringLiteral("Scientific");
    QColor m_lineColour;
    QVector<float> m_samples;
    QList<GraphMarker> m_markers;
    bool m_pressing = false;
    QPoint m_pressPosition;
    QPoint m_currentPosition;
    Qt::MouseButtons m_pressButtons;
    int m_viewOffset = 0;
    int m_viewWidth = 1;
    QTimer m_repaintTimer;
    // Counts changes of samples, markers and font.
    quint64 m_revision = 0;
    PictureKey m_pictureKey;
    QPixmap m_picture;
    Stage m_stage = Stage::Done;
    int m_nextMarker = 0;
    PlotFrame m_frame;
};
