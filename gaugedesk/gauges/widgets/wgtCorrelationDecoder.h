// The correlation decoder test tool: a capture's current through the decoder model's six
// correlators, and the decoding of a gauge transmission stepped by hand over their traces.
#pragma once

#include "CaptureReader.h"
#include "CorrelationSteps.h"

#include <QtCore/QByteArray>
#include <QtCore/QFutureWatcher>
#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

class CorrelationDecoderFPGA;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSlider;
class wgtGraph;

// A capture read and run through the decoder model's correlators on a worker.
struct CorrelationLoad {
    QString path;
    bool opened = false; // the file opened and was not too large
    CaptureLoad load;
    QVector<float> currents;
    // The correlators' output over the capture's counts as traces, and the one of shownIndex
    // as the correlator graph shows it.
    QVector<qint16> traces[CorrelationSteps::Traces];
    int shownIndex = 0;
    QVector<float> shown;
};

class wgtCorrelationDecoder : public QWidget
{
    Q_OBJECT
public:
    explicit wgtCorrelationDecoder(QWidget *parent = nullptr);

    // A bit string as correlation taps (see CorrelationTemplates).
    static QVector<qint32> buildCorrelationTemplate(const QString &bits);

    void showSelectedTrace();
    void showTrace(const QVector<float> &shown);
    // Reads the named capture on a worker and runs it through the decoder model there; the
    // raw trace, the graphs and the traces take it when it comes back (captureLoaded), or a
    // log line says nothing could be read. A load still running is dropped for the new one.
    void loadCapture(const QString &path);
    // True from loadCapture until the capture asked for last is taken or refused.
    bool loadingCapture() const { return !m_loading.isNull(); }

    CorrelationDecoderFPGA *decoder() const { return m_decoder; }
    const CorrelationSteps &steps() const { return m_steps; }
    int rawLength() const { return m_raw.size(); }

signals:
    void closed();
    // A capture asked for with loadCapture is done with; loaded tells whether it was taken.
    void captureLoaded(const QString &path, bool loaded);

public slots:
    void on_btnBrowse_clicked();
    void on_btnLoad_clicked();
    void on_hslStart_valueChanged(int value);
    void on_txtStart_returnPressed();
    void on_comboBox_currentIndexChanged(int index);
    void on_btnFindSync_clicked();
    void on_btnFindFrame_clicked();
    void on_btnNextBit_clicked();
    void on_btnDecodeFrame_clicked();
    void newOutputData(int outputMask, const QByteArray &outputData, int pointCount);

private:
    void buildForm();
    void writeCoefficientFile(int channel, const QVector<qint32> &taps);
    void log(const QString &line);
    void afterStep();
    void loadFinished(QFutureWatcher<CorrelationLoad> *watcher);
    bool takeLoad(const CorrelationLoad &read);

    QVector<CapturePoint> m_raw;
    CorrelationSteps m_steps;
    CorrelationDecoderFPGA *m_decoder = nullptr;
    QLineEdit *m_fileName = nullptr;
    wgtGraph *m_plotCurrent = nullptr;
    QSlider *m_start = nullptr;
    QLineEdit *m_startText = nullptr;
    QComboBox *m_trace = nullptr;
    wgtGraph *m_plotCorrelator = nullptr;
    QPlainTextEdit *m_results = nullptr;
    QPointer<QFutureWatcher<CorrelationLoad>> m_loading; // the load in hand
};
