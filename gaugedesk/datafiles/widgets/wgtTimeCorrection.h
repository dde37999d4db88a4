// Repairs the times of a downloaded job whose unit clock was wrong for a while: the clock
// changes of the unit's system log become correction segments, and the rewriter writes
// the corrected files into the job's ".corrected" twin.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class DataFileRewriter;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;
class QTreeWidget;

class wgtTimeCorrection : public QWidget
{
    Q_OBJECT
public:
    explicit wgtTimeCorrection(QWidget *parent = nullptr);
    ~wgtTimeCorrection() override;

    QString dataFolder;
    QString serialNumber;
    QString jobName;
    // While set the page shows no message boxes (the opener's first, quiet load).
    bool firstLoad = true;

    DataFileRewriter *rewriter() const { return m_rewriter.get(); }

public slots:
    void handleMessage(QString text);
    void handleProcessFinished();
    void handleProcessCancelled();
    void handleProgress();
    void on_btnLoad_clicked();
    void on_btnClear_clicked();
    void on_btnAdd_clicked();
    void on_btnDelete_clicked();
    void on_btnProcess_clicked();
    void on_btnMakePackage_clicked();
    void on_btnToggle_clicked();
    void on_btnProcessLog_clicked();
    // Ends a running correction: the day file being written is dropped, finished ones stay.
    void on_btnCancel_clicked();

private:
    void setControlsEnabled(bool enabled);
    void runSlice();
    void showResult(bool cancelled);

    QPushButton *btnLoad, *btnToggle, *btnProcessLog, *btnClear, *btnAdd, *btnDelete, *btnProcess,
        *btnMakePackage, *btnCancel;
    QLabel *lblResult;
    QCheckBox *chkTrustFirst, *chkFactors;
    QTreeWidget *treeLog, *tree;
    QProgressBar *progress;
    QTextEdit *txtStatus;
    QTimer *m_slices;
    std::unique_ptr<DataFileRewriter> m_rewriter;
};
