// The progress of a long export: a bar, one result line per file, Cancel that asks the export
// to stop and OK once it is done. Shown without waiting; deletes itself when closed.
#pragma once

#include <QtWidgets/QDialog>

class QDialogButtonBox;
class QProgressBar;
class QTableWidget;

class dlgExportProgress : public QDialog
{
    Q_OBJECT
public:
    explicit dlgExportProgress(QWidget *parent);
    QTableWidget *table() const { return m_table; }

signals:
    void exportCancelled();

public slots:
    void exportProgress(int percent);
    void exportFileResults(QString file, QString results);
    void exportDone();
    void on_buttonBox_rejected();
    void on_buttonBox_accepted();

private:
    QProgressBar *m_progress;
    QDialogButtonBox *m_buttons;
    QTableWidget *m_table;
};
