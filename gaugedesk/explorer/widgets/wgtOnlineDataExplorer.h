// The Plots page of a connected unit: the job's last three days of downloaded data and the
// unit's live values in one graph that follows the newest data, with a scroll bar over the
// whole source, eight view range buttons and the display sets of the data viewer.
#pragma once

#include "SCADAConnection.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

class DEDataSourceJobSet;
class DEJobSetView;
class DELegendView;
class wgtDESelectMnemonics;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QTimer;

class wgtOnlineDataExplorer : public QWidget
{
    Q_OBJECT
public:
    explicit wgtOnlineDataExplorer(QWidget *parent = nullptr);
    ~wgtOnlineDataExplorer() override;

    // Keeps the connection and takes its serial number and job when it knows them.
    void setConnection(SCADAConnection *connection);
    QString serialNumber() const { return m_serialNumber; }
    QString jobName() const { return m_jobName; }
    bool isInitialized() const { return m_initialized; }
    DEDataSourceJobSet *source() const { return m_source; }
    DEJobSetView *view() const { return m_view; }
    DELegendView *legend() const { return m_legend; }
    // The display-set editor while its dialog is open.
    wgtDESelectMnemonics *configureForm() const;
    // Runs finalSetup 250 ms after the source is ready.
    QTimer *finalSetupTimer() const { return m_finalSetupTimer; }
    // The job folder the page reads (empty until set up).
    QString jobFolder() const { return m_jobFolder; }
    // Seconds since 1970 (UTC) of the desktop clock; tests fix it.
    void setClock(std::function<qint64()> utcSecondsNow) { m_now = std::move(utcSecondsNow); }
    // Where saved display sets and the default colours live, and where the unit's data folder is
    // (the main window's folders unless set).
    void setFolders(const QString &applicationDataLocation, const QString &dataLocation);

public slots:
    void systemInfo(QString hostName, int systemID, QString serialNumber, QString version, QString comments);
    void job(QString job);
    void newDataAvailable(quint32 startTime, quint32 endTime);
    void handleNewMnemonic();
    void sourceInitialized();
    void plotSettingsChanged();
    void finalSetup();
    void handleDisplaySetSaved(QString setName, QString filename);
    void handleDownloadNotification(QString filePath);
    void handleMnemonicClicked(QString mnemonic);
    void handleScaleGroupClicked(QString scaleGroup);
    void hsbValueChanged(int value);
    void viewTimeRangeChanged();
    void clearChecks();
    void on_chkAlwaysShift_clicked(bool checked);
    void on_btn10Min_clicked();
    void on_btn30Min_clicked();
    void on_btn1Hour_clicked();
    void on_btn3Hours_clicked();
    void on_btn6Hours_clicked();
    void on_btn12Hours_clicked();
    void on_btn24Hours_clicked();
    void on_btnFullRange_clicked();
    void on_btnConfigureMnemonics_clicked();
    void on_chkShowLegend_clicked(bool checked);
    void on_cmbDisplaySet_currentIndexChanged(int index);
    void on_btnDelete_clicked();

private:
    void buildForm();
    void fillDisplaySets();
    void setupCheck();
    void rangeButtonClicked(int button);
    void checkButtonForWidth();
    void repaintLegend();
    void legendTakeSource();
    void legendTakeSettings();
    QString applicationDataLocation() const;
    QString dataLocation() const;
    quint32 sourceSpan() const;

    QPointer<SCADAConnection> m_connection;
    QString m_serialNumber;
    QString m_jobName;
    QString m_jobFolder;
    bool m_initialized = false;
    DEDataSourceJobSet *m_source = nullptr;
    QPointer<wgtDESelectMnemonics> m_configureForm;
    QTimer *m_finalSetupTimer = nullptr;
    bool m_savedSetsHeaderShown = false;
    int m_updateDepth = 0;
    std::function<qint64()> m_now;
    QString m_applicationDataLocation;
    QString m_dataLocation;
    bool m_foldersSet = false;

    QLabel *m_notice = nullptr;
    QComboBox *m_displaySets = nullptr;
    QPushButton *m_configure = nullptr;
    QPushButton *m_delete = nullptr;
    QCheckBox *m_showLegend = nullptr;
    QCheckBox *m_alwaysShift = nullptr;
    DEJobSetView *m_view = nullptr;
    DELegendView *m_legend = nullptr;
    QScrollBar *m_scrollBar = nullptr;
    QPushButton *m_rangeButtons[8] = {};
};
