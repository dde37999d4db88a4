// The correlation decoder test tool: a capture's current through the decoder model's six
// correlators, and the decoding of a gauge transmission stepped by hand over their traces.
#pragma once

#include "CaptureReader.h"
#include "CorrelationSteps.h"

#include <QtCore/QByteArray>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

class CorrelationDecoderFPGA;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSlider;
class wgtGraph;

class wgtCorrelationDecoder : public QWidget
{
    Q_OBJECT
public:
    explicit wgtCorrelationDecoder(QWidget *parent = nullptr);

    // A bit string as correlation taps (see CorrelationTemplates).
    static QVector<qint32> buildCorrelationTemplate(const QString &bits);

    void showSelectedTrace();
    // Reads the named capture into the raw trace and the current graph and runs it through
    // the decoder model. False (with a log line) when nothing could be read.
    bool loadCapture(const QString &path);

    CorrelationDecoderFPGA *decoder() const { return m_decoder; }
    const CorrelationSteps &steps() const { return m_steps; }
    int rawLength() const { return m_raw.size(); }

signals:
    void closed();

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
};
