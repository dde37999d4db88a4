#include "WidgetDialog.h"

#include <QtGui/QCloseEvent>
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
        // The given minimum never makes the dialog smaller than the form needs.
        setMinimumSize(minimumSize().expandedTo(m_layout->totalMinimumSize()));
        resize(sizeHint().expandedTo(minimumSize()));
    }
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
