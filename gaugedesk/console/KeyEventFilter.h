// Routes key events of the console widget to the console's key map while enabled.
#pragma once

#include <QtCore/QObject>

namespace Console
{
class Console;

class KeyEventFilter : public QObject
{
    Q_OBJECT
public:
    KeyEventFilter(Console *console, QObject *parent);

    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }

public slots:
    bool eventFilter(QObject *obj, QEvent *event) override;

private:
    Console *console_;
    bool enabled_ = false;
};
} // namespace Console
