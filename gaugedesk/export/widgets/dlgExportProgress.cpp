/*
 * Shows a running export as a bar and a table of results, driven from outside through its slots.
 * Progress and result rows may arrive in any order; exportDone then swaps Cancel for OK. The
 * dialog does no exporting itself, and its Cancel button only emits exportCancelled and closes.
 */
#include "dlgExportProgress.h"

#include "ButtonStyles.h"
#include "DialogButtons.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

dlgExportProgress::dlgExportProgress(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgExportProgress"));
    // accept() and reject() also delete the dialog because of this attribute, so a pointer kept to
    // it must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Export Progress"));
    setWindowIcon(QIcon(QStringLiteral(":/images/SCADA-and-gauges-splash64.png")));
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("prgProgress"));
    m_progress->setValue(0);
    m_buttons = greyButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    row->addWidget(m_progress, 1);
    row->addWidget(m_buttons);
    layout->addLayout(row);
    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    m_table->setHorizontalHeaderLabels({tr("File"), tr("Results")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_table, 1);
    resize(560, 360);
    // Both buttons exist from the start, so exportDone only has to switch which one is visible.
    m_buttons->button(QDialogButtonBox::Ok)->hide();
    connect(m_buttons, &QDialogButtonBox::accepted, this, &dlgExportProgress::on_buttonBox_accepted);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &dlgExportProgress::on_buttonBox_rejected);
}

void dlgExportProgress::exportProgress(int percent)
{
    m_progress->setValue(percent);
}

void dlgExportProgress::exportFileResults(QString file, QString results)
{
    // The count before the insertion is the new row's index: with three rows present, the new one
    // is row 3.
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    m_table->setItem(row, 0, new QTableWidgetItem(file));
    m_table->setItem(row, 1, new QTableWidgetItem(results));
    m_table->resizeColumnsToContents();
    m_table->scrollToBottom();
}

void dlgExportProgress::exportDone()
{
    m_buttons->button(QDialogButtonBox::Cancel)->hide();
    m_buttons->button(QDialogButtonBox::Ok)->show();
}

void dlgExportProgress::on_buttonBox_rejected()
{
    // Emitted before reject(), so directly connected receivers run while the dialog is still open.
    emit exportCancelled();
    reject();
}

void dlgExportProgress::on_buttonBox_accepted()
{
    accept();
}
