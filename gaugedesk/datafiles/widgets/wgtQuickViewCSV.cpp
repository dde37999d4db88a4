/*
 * Shows a CSV file in a table view through a QuickViewModel that a worker thread fills. loadFile
 * drops the old model first, waits for the worker in a nested event loop, and hands the new model
 * to the view only when the file was opened.
 */
#include "wgtQuickViewCSV.h"

#include "QuickViewModel.h"
#include "UserPrompt.h"

#include <QEventLoop>
#include <QHeaderView>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

wgtQuickViewCSV::wgtQuickViewCSV(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Form"));
    resize(723, 417);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    tree = new QTableView(this);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: #F0F0F0; }"));
    layout->addWidget(tree);
}

wgtQuickViewCSV::~wgtQuickViewCSV() = default;

bool wgtQuickViewCSV::loadFile()
{
    if (m_model) {
        tree->setModel(nullptr);
        delete m_model;
        m_model = nullptr;
    }
    auto *model = new QuickViewModel;
    bool opened = false;
    const QString path = fileName;
    QThread *worker = QThread::create([&opened, model, path]() { opened = model->loadFile(path); });
    QEventLoop loop;
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    // User input stays queued until the worker is done, so a click cannot start a second load
    // inside this one.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // finished() is emitted just before the thread ends; only after wait() may the worker be
    // deleted.
    worker->wait();
    delete worker;
    if (!opened) {
        delete model;
        UserPrompt::critical(this, QStringLiteral("Failed To Open"),
                             QStringLiteral("Failed to open the file:\n%1").arg(fileName));
        return false;
    }
    model->setParent(this);
    m_model = model;
    tree->setModel(m_model);
    // Sized on the header and the first row only, whatever the length of the file.
    for (int c = 0; c < m_model->columnCount(); ++c)
        tree->resizeColumnToContents(c);
    m_model->showAll();
    return true;
}
