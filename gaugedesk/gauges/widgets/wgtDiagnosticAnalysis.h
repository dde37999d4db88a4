// The diagnostic analysis tool: lists and fetches the capture files a unit keeps for each
// gauge of a gauge-driver card, opens captures from disk, shows them as voltage and current
// graphs with the decoder's events, and runs the capture filters.
#pragma once

#include "CaptureDisplay.h"
#include "CaptureReader.h"
#include "DataEvent.h"
#include "DiagnosticTransfer.h"

#include <QtCore/QFutureWatcher>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

class DecodeAllRun;
class Gauge;
class GaugeController;
class GaugeDecoder;
class GaugeFrame;
class GaugeDriverCardController;
class GenericGaugeCardController;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class wgtGraph;

// The unit's decoder types: only passed through the decoder slots, never looked into.
Q_DECLARE_OPAQUE_POINTER(Gauge *)
Q_DECLARE_OPAQUE_POINTER(GaugeDecoder *)
Q_DECLARE_OPAQUE_POINTER(GaugeFrame *)

// One capture file of a unit.
struct DiagnosticFileEntry {
    int index = 0;
    int creationTime = 0; // seconds since 1970, UTC
    int slot = 0;
    int address = 0;
    int length = 0;
};

// Stops wheel events at the widget it watches.
class NoWheelEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// A capture file read on a worker, as it comes back to the tool.
struct CaptureOpening {
    QString path;
    CaptureFileRead read;
    CaptureReader reader;   // the reader after the load: its history carries on
    QString coe;            // the COE file found for the capture
    CaptureDisplay display; // what is shown of a loaded capture
};

class wgtDiagnosticAnalysis : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int _zoomStart READ zoomStart WRITE setZoomStart)
    Q_PROPERTY(int _zoomWidth READ zoomWidth WRITE setZoomWidth)
public:
    explicit wgtDiagnosticAnalysis(QWidget *parent = nullptr);

    void setCardController(GaugeDriverCardController *controller);
    void setGauges(const QList<GaugeController *> &gauges);
    // Makes the path the current file and reads it on a worker; the capture is shown, or
    // its failure said, when the read comes back (captureOpened). A read still running for
    // an earlier path is dropped.
    void openDiagnosticFile(const QString &path);
    // True from openDiagnosticFile until the capture asked for last is shown.
    bool loadingCapture() const { return !m_loading.isNull(); }
    void reloadDiagnosticList();
    void refreshDiagnosticList();
    void showCapture();

    // The COE file of a capture in a job folder's diagnostics, failures or capturedDebugData
    // folder; empty when none.
    static QString findCOEForCapture(const QString &path);
    // Where fetched captures go: "diagnostics" of the connected unit's job folder; empty when
    // the serial number or job is not a safe name.
    QString captureFolder() const;

    int zoomStart() const { return int(m_zoomStart); }
    int zoomWidth() const { return int(m_zoomWidth); }
    void setZoomStart(int start);
    void setZoomWidth(int width);

    const QVector<CapturePoint> &points() const { return m_points; }
    const QList<DataEvent> &events() const { return m_events; }
    const QList<DiagnosticFileEntry> &entries() const { return m_entries; }
    QString currentFile() const { return m_currentFile; }
    bool versionedHeader() const { return m_versionedHeader; }
    bool hasTransitions() const { return m_hasTransitions; }
    float samplesPerBit() const { return m_samplesPerBit; }
    // True while "Decode all diagnostics" works through a job's captures.
    bool decodingAll() const { return !m_decodeAll.isNull(); }

signals:
    void closed();
    // A capture file asked for with openDiagnosticFile is done with: shown, said to have
    // failed, or dropped for a newer one.
    void captureOpened(const QString &path);

public slots:
    void on_btnLoadLocalFile_clicked();
    void on_btnPreamble_clicked();
    void on_btnFilter2_clicked();
    void on_btnFilter_clicked();
    void on_btnView_clicked();
    void on_btnReloadList_clicked();
    // A decoder's reports, listed under "Decoded bits"; nothing in the program connects them.
    void debugText(GaugeDecoder *decoder, const QString &text);
    void stateChange(GaugeDecoder *decoder, int state);
    void decodedBits(Gauge *gauge, quint64 bits, int count, int *values);
    void decodedFrame(Gauge *gauge, GaugeFrame *frame);
    void mnemonic(Gauge *gauge, quint64 id, const QString &name, float value);
    void dataEvent(Gauge *gauge, const DataEvent &event);
    void newGaugeList(GenericGaugeCardController *controller);
    void gaugeDiagnosticInfo(int slot, int address, int index, int length, int timestamp);
    void gaugeDiagnosticData(int slot, int address, int index, int offset, const char *data, int dataLength);
    void gaugeDiagnosticHash(int slot, int address, int index, int offset, const char *data, int dataLength);
    void loadRecFile(const QByteArray &fileBytes, bool compressed, bool oldSampler);
    void on_btnProcess_clicked();
    void on_btnBrowseCOE_clicked();
    void on_btnSetCoefficients_clicked();
    void on_treeROC_itemClicked(QTreeWidgetItem *item, int column);
    void on_btnDecodeAllDiagnostics_clicked();

private:
    void buildForm();
    void startLoad(const QString &path);
    void loadFinished(QFutureWatcher<CaptureOpening> *watcher);
    void showOpening(const CaptureOpening &opening);
    // Shows a parsed capture with its boxes and log lines, from its display when one was
    // built for it.
    void showLoad(const CaptureLoad &load, const CaptureDisplay *display = nullptr);
    void showDisplay(const CaptureDisplay &display);
    void releasePaint();
    // Decode all can be pressed while the current file lies in a job's capture folder.
    void updateDecodeAll();
    // The card in the slot a diagnostic file names: the page's card or a card of its gauges.
    GenericGaugeCardController *cardForSlot(int slot) const;
    void requestDiagnosticList(int slot, int address, int index);
    // Acts on a transfer step: open the capture, ask for the next block, or say why it failed.
    void followTransfer(const DiagnosticFileKey &key, int step, const DiagnosticBlock &next,
                        const QString &failureTitle, const QString &error);
    void filterTone(float frequency);
    void addDecodedRow(const QString &type, const QString &index, const QString &text);
    // The boxes of opening and processing a capture: shown at once, or kept by a running
    // Decode all for its end.
    void tell(bool critical, const QString &title, const QString &text);
    // Whether a found COE file replaces the user's own text; Decode all keeps the text.
    bool askLoadCOE();

    QVector<CapturePoint> m_points;
    QList<DataEvent> m_events;
    QByteArray m_transitions;
    QString m_currentFile;
    QList<GaugeController *> m_gauges;
    QPointer<GaugeDriverCardController> m_controller;
    QList<DiagnosticFileEntry> m_entries;
    QString m_coeSource;
    bool m_versionedHeader = false;
    bool m_hasTransitions = false;
    float m_samplesPerBit = 92.0f / 11.0f;
    float m_zoomStart = 0.0f;
    float m_zoomWidth = 1.0f;
    CaptureReader m_reader;
    DiagnosticTransfers m_transfers;
    QPointer<DecodeAllRun> m_decodeAll;
    QPointer<QFutureWatcher<CaptureOpening>> m_loading; // the read in hand, until shown
    QString m_loadingPath;
    QString m_announceFormatOf; // "Load local file"'s path: its format is said once read

    wgtGraph *m_plotVoltage = nullptr;
    wgtGraph *m_plotCurrent = nullptr;
    QTableWidget *m_files = nullptr;
    QLineEdit *m_coeFile = nullptr;
    QWidget *m_zarn = nullptr;
    QComboBox *m_gaugeType = nullptr;
    QComboBox *m_loadingMethod = nullptr;
    QWidget *m_roc = nullptr;
    QTreeWidget *m_rocTree = nullptr;
    QWidget *m_processing = nullptr;
    QPushButton *m_decodeAllButton = nullptr;
    QLineEdit *m_sampleRate = nullptr;
    QCheckBox *m_showCoeffs = nullptr;
    QCheckBox *m_fastIdle = nullptr;
    QTabWidget *m_tabs = nullptr;
    QTableWidget *m_decoded = nullptr;
    QPlainTextEdit *m_coeffs = nullptr;
};
