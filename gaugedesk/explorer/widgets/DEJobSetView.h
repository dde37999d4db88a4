// The explorer's graph of a data source over a window of time: scale groups in columns at the
// left, curves thinned to one stroke per pixel column, the time axis below, and the mouse's
// pan, zoom, read-out and fit. The overview strip (DEJobSetThumbnailView) is the same class
// with the thumbnail flag: it shows the whole source and marks the main view's window.
#pragma once

#include "DEDataSet.h"
#include "DEDataSource.h"
#include "DEFrame.h"
#include "DEPlotSettings.h"

#include <QtCore/QPair>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QVector>
#include <QtGui/QPen>
#include <QtWidgets/QWidget>

#include <memory>

class DEDataSource;
class DEFrameWorker;
class QImage;
class QPainter;
class QPropertyAnimation;
class QPushButton;

class DEJobSetView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double OtherAlphaFactor READ otherAlphaFactor WRITE setOtherAlphaFactor)
public:
    // The notes the view shows over the graph, top to bottom.
    QStringList noteTexts() const;
    // Where each note is drawn: its box, at the view's top right and never wider than the
    // view, and the flags that wrap its text inside the box's margins.
    struct NoteBox {
        QString text;
        QRect box;
        int flags = 0;
    };
    QList<NoteBox> noteBoxes(int plotHeight) const;
    explicit DEJobSetView(QWidget *parent = nullptr, bool thumbnail = false);
    ~DEJobSetView() override;

    void setSource(DEDataSource *source);
    DEDataSource *source() const { return m_source; }
    const DEPlotSettings &plotSettings() const { return m_plotSettings; }
    void setPlotSettings(const DEPlotSettings &settings);
    QStringList selectedMnemonics() const { return m_selectedMnemonics; }
    quint32 viewStartTime() const { return m_viewStart; }
    quint32 viewEndTime() const { return m_viewEnd; }
    quint32 viewWidth() const { return m_viewEnd >= m_viewStart ? m_viewEnd - m_viewStart : 0; }
    QString selectedMnemonic() const { return m_selectedMnemonic; }
    QString selectedScaleGroup() const { return m_selectedScaleGroup; }
    // The default display set: every mnemonic of the source grouped by its type's scale group,
    // those whose display flags meet mask (-1: all) selected.
    void buildDisplaySet(qint32 mask);
    bool isThumbnail() const { return m_thumbnail; }

    // What the last paint and request left, for tests.
    struct Request {
        quint32 start = 0;
        quint32 end = 1;
        QStringList mnemonics;
        int count = 0;
        double columnsPerSecond = 0.0;
    };
    int axisWidth() const { return m_axisWidth; }
    Request lastRequest() const { return m_lastRequest; }
    QRect scaleGroupRect(const QString &name) const;
    QRect legendRect(const QString &mnemonic) const;
    QVector<QPair<quint32, double>> fitPoints() const { return m_fitPoints; }
    quint32 fitMarkerTime() const { return m_fitMarkerTime; }
    const DEDataSet &data() const { return m_data; }
    // Whether the frame of the current window is still being read: the view draws the last
    // finished frame meanwhile.
    bool framePending() const { return m_framePending; }
    // The thread that reads this view's frames; null until the first frame that reads a file.
    DEFrameWorker *frameWorker() const { return m_worker.get(); }

signals:
    void viewTimeRangeChanged();
    void updated();
    void scaleGroupClicked(QString scaleGroupName);
    void mnemonicClicked(QString mnemonic);
    void clicked(quint32 time);
    void plotSettingsChanged();
    void scaleGroupDataRange(QString scaleGroupName, double minimum, double maximum, double minDelta);
    // A frame read on the worker thread was taken in (a repaint follows).
    void frameArrived();

public slots:
    void handleRequestScaleGroupDataRange(QString scaleGroupName);
    void unitsConversionChanged(QString conversionName);
    void newDataAvailable(quint32 startTime, quint32 endTime);
    void mnemonicListChanged(QStringList mnemonicsSelected);
    void hsbValueChanged(int value);
    void setMainViewport(quint32 mainViewStartTime, quint32 mainViewEndTime);
    void setViewWidth(int seconds, bool moveToEnd);
    void centerOnTime(quint32 time);
    void selectScaleGroup(QString scaleGroupName);
    void selectMnemonic(QString mnemonic);
    void setOtherAlphaFactor(double factor);
    double otherAlphaFactor() const { return m_otherAlphaFactor; }
    void animationInFinished();
    void sourceInitializeComplete();

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct GridLabel {
        QColor color;
        QRect rect;
        QString text;
    };
    struct Readout {
        int distance = 2147483647;
        QPoint pixel;
        quint32 time = 0;
        double value = 0.0;
        QString mnemonic;
    };

    quint32 sourceStart() const;
    quint32 sourceEnd() const;
    int plotWidth() const { return width() - m_axisWidth; }
    quint32 timeAt(int x) const;
    void setWindow(quint32 start, quint32 end);
    QString hoveredAt(const QPoint &position) const;
    static QString scaleGroupOfMnemonic(const QString &mnemonic);

    // Shows Cancel below the stages while the source's loading may be cut short.
    void updateCancelLoading();
    void paintMessage(QPainter &painter, const QString &text);
    void paintWaiting(QPainter &painter);
    void requestData();
    // Takes in the worker's answer unless a newer request superseded it.
    void installFrame(DEFrameAnswer &&answer);
    void computeRanges();
    int layoutColumns(const QFontMetrics &metrics, int lineHeight, int columnX[], int columnWidth[]);
    void paintScaleGroups(QPainter &painter, int plotHeight, int lineHeight, const int columnX[],
                          const int columnWidth[], int usedColumns, QVector<GridLabel> &labels);
    void paintTimeAxis(QPainter &painter, int plotHeight, int lineHeight);
    void paintCurves(QPainter &painter, int plotHeight, Readout &readout);
    // One series' strokes as a paint draws them.
    struct SeriesStrokes {
        QPen pen;
        QColor colour;
        QRect clip;
        // The column strokes as one-pixel-wide rectangles (a one-pixel solid pen), the joins
        // as lines; else every segment as a line.
        bool asRects = false;
        QVector<QRect> columns;
        QVector<QLine> lines;
    };
    SeriesStrokes strokeSeries(const DEDataSeries &series, int plotHeight, bool candidates, Readout &readout,
                               bool antialiased);
    void drawStrokes(QPainter &painter, const SeriesStrokes &strokes);
    void paintSeries(QPainter &painter, const DEDataSeries &series, int plotHeight, bool candidates,
                     Readout &readout);
    void paintReadout(QPainter &painter, int plotHeight, const Readout &readout);
    void paintZoomBand(QPainter &painter, int plotHeight);
    void paintHovered(QPainter &painter);
    // The notes on the data behind the view: files that could not be read, an index not
    // saved or only partly built.
    void paintUnreadableNote(QPainter &painter, int plotHeight);
    // The spans of the window whose files are not indexed: hatched, and named when wide enough.
    void paintUnindexed(QPainter &painter, int plotHeight);
    void runFit();

    const bool m_thumbnail;
    QPointer<DEDataSource> m_source;
    QPushButton *m_cancelLoading = nullptr;
    const quint32 m_gapLimit;
    DEPlotSettings m_plotSettings;
    quint32 m_viewStart = 0;
    quint32 m_viewEnd = 1;
    QStringList m_selectedMnemonics;
    QPoint m_mousePosition;
    QPoint m_pressPosition;
    Qt::MouseButtons m_buttons;
    Qt::KeyboardModifiers m_modifiers;
    quint32 m_pressViewStart = 0;
    QString m_hoveredMnemonic;
    QString m_selectedScaleGroup;
    QString m_pendingScaleGroup;
    QString m_selectedMnemonic;
    int m_axisWidth = 0;
    double m_otherAlphaFactor = 1.0;
    int m_currentLinesAlpha = 255;
    int m_currentSquaresAlpha = 255;
    DEDataSet m_data;
    // The window statistics of the frame in m_data, per mnemonic.
    QHash<QString, DEWindowStatistics> m_statistics;
    Request m_lastRequest;
    // Generation of the newest request, of the frame shown and of the first request of the
    // current source; the window last asked for. An answer is taken in only when it is of the
    // window last asked for and newer than the frame shown.
    quint64 m_generation = 0;
    quint64 m_shownGeneration = 0;
    quint64 m_sourceGeneration = 0;
    DEFrameWindow m_requestedWindow;
    bool m_framePending = false;
    qint64 m_requestedAtMs = 0;
    std::unique_ptr<DEFrameWorker> m_worker;
    quint32 m_mainViewportStart = 0;
    quint32 m_mainViewportEnd = 0;
    QPropertyAnimation *m_fadeIn = nullptr;
    QPropertyAnimation *m_fadeOut = nullptr;
    bool m_fitRequested = false;
    QVector<QPair<quint32, double>> m_fitPoints;
    quint32 m_fitMarkerTime = 0;
    QImage *m_image = nullptr;
};
