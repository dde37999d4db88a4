#include "WidgetDialog.h"

#include "ScreenFit.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

WidgetDialog::WidgetDialog(QWidget *parent, const QString &title, QWidget *hosted, int minimumWidth,
                           int minimumHeight)
    : QDialog(parent), m_hosted(hosted), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("widgetDialog"));
    setMinimumSize(minimumWidth, minimumHeight);
    setWindowTitle(title);
    if (hosted) {
        connect(hosted, &QObject::destroyed, this, &QDialog::reject);
        // Forms that announce their own end close the dialog with them.
        if (hosted->metaObject()->indexOfSignal("closed()") >= 0)
            connect(hosted, SIGNAL(closed()), this, SLOT(reject()));
        m_layout->addWidget(hosted);
        hosted->show();
        // The given minimum never makes the dialog smaller than the form needs, and the screen's
        // room bounds both: a form that cannot shrink to it scrolls inside the dialog.
        const QSize room = ScreenFit::room(this);
        const QSize needed = m_layout->totalMinimumSize();
        QSize wanted = sizeHint().expandedTo(minimumSize()).expandedTo(needed);
        if (needed.width() > room.width() || needed.height() > room.height())
            wanted = scrollHosted(wanted, needed, room);
        setMinimumSize(minimumSize().expandedTo(m_layout->totalMinimumSize()).boundedTo(room));
        resize(wanted.boundedTo(room));
    }
}

QSize WidgetDialog::scrollHosted(QSize wanted, QSize needed, QSize room)
{
    auto *area = new QScrollArea(this);
    area->setObjectName(QStringLiteral("widgetDialogScroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    m_layout->removeWidget(m_hosted);
    area->setWidget(m_hosted);
    m_scroll = area;
    m_layout->addWidget(area);
    // A bar appears on each side that does not fit and takes room from the other.
    if (needed.height() > room.height())
        wanted.rwidth() += area->verticalScrollBar()->sizeHint().width();
    if (needed.width() > room.width())
        wanted.rheight() += area->horizontalScrollBar()->sizeHint().height();
    return wanted;
}

int WidgetDialog::run(QWidget *parent, const QString &title, QWidget *hosted, int minimumWidth,
                      int minimumHeight, bool keepWidget)
{
    auto *dialog = new WidgetDialog(parent, title, hosted, minimumWidth, minimumHeight);
    if (keepWidget)
        dialog->setKeepWidget();
    return run(dialog);
}

int WidgetDialog::run(WidgetDialog *made)
{
    QPointer<WidgetDialog> dialog = made;
    const int result = dialog->exec();
    delete dialog.data();
    return result;
}

WidgetDialog::~WidgetDialog()
{
    if (m_keepWidget && m_hosted) {
        disconnect(m_hosted, nullptr, this, nullptr);
        if (m_scroll)
            m_scroll->takeWidget();
        m_layout->removeWidget(m_hosted);
        m_hosted->hide();
        m_hosted->setParent(nullptr);
    }
}

void WidgetDialog::closeEvent(QCloseEvent *event)
{
    emit closed();
    QDialog::closeEvent(event);
}
