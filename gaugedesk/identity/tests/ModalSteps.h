// Runs steps on the next visible dialog below an owner (with the title, when one is given)
// once a modal loop is running, then rejects it if it is still open.
#pragma once

#include <QtCore/QTimer>
#include <QtWidgets/QDialog>

#include <functional>

inline void whileModal(QWidget *owner, const std::function<void(QDialog *)> &steps,
                       const QString &title = QString())
{
    QTimer::singleShot(0, owner, [owner, steps, title] {
        QDialog *dialog = nullptr;
        for (QDialog *child : owner->findChildren<QDialog *>())
            if (child->isVisible() && (title.isEmpty() || child->windowTitle() == title))
                dialog = child;
        if (!dialog) {
            whileModal(owner, steps, title);
            return;
        }
        steps(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
}
