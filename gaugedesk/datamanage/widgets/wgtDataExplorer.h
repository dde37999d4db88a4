// The data viewer page of one downloaded job and range of days: an overview strip over the
// job's monthly thumbnails, the main graph over its daily files, the legend, and the choice of
// display set (six standard sets and the ".deds" files the user saved), edited in the
// display-set editor.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class DEDataSourceJobSet;
class DEJobSetThumbnailView;
class DEJobSetView;
class DELegendView;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollBar;
class wgtDESelectMnemonics;

class wgtDataExplorer : public QWidget
{
    Q_OBJECT
public:
    explicit wgtDataExplorer(QWidget *parent);

    // Before the event loop runs the queued initialize().
    void setJob(const QString &jobFolder, const QString &serialNumber, const QString &jobName,
                const QDate &firstDate, const QDate &lastDate);

    bool isReady() const { return m_ready; }
    DEDataSourceJobSet *overviewSource() const { return m_overviewSource; }
    DEDataSourceJobSet *viewSource() const { return m_viewSource; }
    wgtDESelectMnemonics *editor() const;

public slots:
    void initialize();
    void handleMnemonicClicked(QString mnemonic);
    void handleScaleGroupClicked(QString scaleGroup);
    void viewTimeRangeChanged();
    void overviewTimeRangeChanged();
    void plotSettingsChanged();
    void handleDisplaySetSaved(QString setName, QString filename);
    void on_cmbDisplaySet_currentIndexChanged(int index);
    void overviewInitialized();
    void viewInitialized();
    void on_chkShowOverview_clicked(bool checked);
    void on_chkShowLegend_clicked(bool checked);
    void on_btnConfigureMnemonics_clicked();
    void on_btnBack_clicked();
    void on_btnDelete_clicked();

private:
    void complete();
    void fillDisplaySets();
    void appendSavedHeader();
    QString savedHeaderText() const;

    DEDataSourceJobSet *m_overviewSource = nullptr;
    DEDataSourceJobSet *m_viewSource = nullptr;
    QString m_jobFolder;
    QDate m_firstDate;
    QDate m_lastDate;
    QPointer<wgtDESelectMnemonics> m_editor;
    bool m_savedHeaderShown = false;
    bool m_ready = false;
    bool m_overviewInitialized = false;
    bool m_viewInitialized = false;

    QPushButton *m_btnBack = nullptr;
    QLabel *m_lblDataViewer = nullptr;
    QCheckBox *m_chkShowOverview = nullptr;
    QCheckBox *m_chkShowLegend = nullptr;
    QComboBox *m_cmbDisplaySet = nullptr;
    QPushButton *m_btnConfigureMnemonics = nullptr;
    QPushButton *m_btnDelete = nullptr;
    QWidget *m_wgtOverviewContainer = nullptr;
    DEJobSetThumbnailView *m_wgtOverview = nullptr;
    QScrollBar *m_hsbOverview = nullptr;
    QWidget *m_wgtViewContainer = nullptr;
    DEJobSetView *m_wgtView = nullptr;
    DELegendView *m_wgtLegend = nullptr;
    QScrollBar *m_hsbView = nullptr;
};
