/*
 * Shows one centred label below a row with the BACK button and a title. The label stays blank
 * until setJob() fills it, and a later call replaces the whole text. Leaving the page goes through
 * the global mainWindow; the page does not hide itself.
 */
#include "wgtDataExplorer.h"

#include "ButtonStyles.h"
#include "MainWindow.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

wgtDataExplorer::wgtDataExplorer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtDataExplorer"));
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *back = new QPushButton(QStringLiteral("BACK"), this);
    back->setObjectName(QStringLiteral("btnBack"));
    back->setStyleSheet(ButtonStyles::close());
    auto *title = new QLabel(QStringLiteral("Data Viewer"), this);
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    title->setFont(big);
    top->addWidget(back);
    top->addWidget(title, 1);
    layout->addLayout(top);
    m_lblDataViewer = new QLabel(this);
    m_lblDataViewer->setObjectName(QStringLiteral("lblDataViewer"));
    // A job name holding "<b>" is shown as it is; with the automatic format the label could take
    // it for markup.
    m_lblDataViewer->setTextFormat(Qt::PlainText);
    m_lblDataViewer->setAlignment(Qt::AlignCenter);
    m_lblDataViewer->setWordWrap(true);
    layout->addWidget(m_lblDataViewer, 1);
    connect(back, &QPushButton::clicked, this, &wgtDataExplorer::on_btnBack_clicked);
}

void wgtDataExplorer::setJob(const QString &jobFolder, const QString &serialNumber, const QString &jobName,
                             const QDate &firstDate, const QDate &lastDate)
{
    // All five values go in by one arg() call, so a "%1" inside a job name is not taken for a
    // place marker.
    m_lblDataViewer->setText(QStringLiteral("Job folder: %1\nSN: %2\nJob: %3\nFrom %4 to %5\n\n"
                                            "The graphs of the data viewer are not part of this version.")
                                 .arg(jobFolder, serialNumber, jobName, firstDate.toString(QStringLiteral("yyyy-MM-dd")),
                                      lastDate.toString(QStringLiteral("yyyy-MM-dd"))));
}

void wgtDataExplorer::on_btnBack_clicked()
{
    // Without a main window the click does nothing.
    if (mainWindow)
        mainWindow->closeDataExplorer();
}
