// The shell console widget: paints the console's cells and passes keys to it while a shell runs.
#pragma once

#include "OutputBacklog.h"

#include <QtCore/QByteArray>
#include <QtCore/QRecursiveMutex>
#include <QtCore/QSize>
#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QFrame>

namespace Console
{
class Console;
class KeyEventFilter;

class Widget : public QFrame
{
    Q_OBJECT
public:
    explicit Widget(QWidget *parent = nullptr);

    void setConsoleFont(const QString &family, int pointSize);
    QString consoleFontName() const { return fontName_; }
    int consoleFontSize() const { return fontSize_; }
    void clearConsole();
    void setKeyboardEnabled(bool enabled);
    bool keyboardEnabled() const;
    Console *console() const { return console_; }

    // The rows the widget shows, one line each, trailing blanks dropped.
    QString visibleText() const;

    // The colour of a palette index; black for any other value.
    static QColor paletteColor(int index);

    // Time the console may spend on the shell's output per turn of the event loop.
    static constexpr int FeedBudgetMs = 8;
    // Output waiting to be taken in by the console.
    qsizetype pendingBytes() const;

signals:
    void pipeDataOut(const QByteArray &data);
    void consoleResized(const QSize &size);

public slots:
    // A short piece is taken in at once when nothing waits; the rest waits for the next
    // turns of the event loop, FeedBudgetMs each.
    void pipeDataIn(const QByteArray &data);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void feedBacklog();
    void recomputeGrid();
    // Rows that fit the widget, limited to the console's height.
    int visibleRows() const;

    Console *console_;
    KeyEventFilter *keyFilter_;
    QFont font_;
    QString fontName_ = QStringLiteral("Courier");
    int fontSize_ = 12;
    mutable QRecursiveMutex lock_;
    OutputBacklog backlog_;
    QTimer feedTimer_;
};
} // namespace Console
