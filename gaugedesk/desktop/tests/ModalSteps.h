// Acting on modal dialogs from a test: each step runs on the next dialog that comes to the top.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

#include <functional>

namespace DesktopTest
{
// Acts on the modal dialogs as they come to the top, one step each; a step must not block, so
// a click that opens another dialog is queued.
class ModalSteps
{
public:
    using Step = std::function<void(QDialog *)>;
    explicit ModalSteps(QList<Step> steps) : m_steps(std::move(steps))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog == m_last || m_steps.isEmpty())
                return;
            m_last = dialog;
            titles << dialog->windowTitle();
            m_steps.takeFirst()(dialog);
        });
        m_timer.start(5);
    }
    bool done() const { return m_steps.isEmpty(); }
    QStringList titles;

private:
    QTimer m_timer;
    QPointer<QDialog> m_last;
    QList<Step> m_steps;
};

} // namespace DesktopTest
