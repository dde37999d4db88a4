// A strip of notifications, each with an optional progress bar (a long text wraps). By default
// as tall as its rows, at most a few lines (later rows wait hidden until earlier ones go); with
// reserveLines() of a fixed height from the start, its rows scrolling inside, so that nothing
// below it moves as rows come and go.
// With a source (a unit connection) it follows the source's notifications (yellow); in local
// mode (the main window's strip) it shows notifications raised on the desktop (light blue)
// that expire after their time-out.
#pragma once

#include "Notification.h"

#include <QtCore/QList>
#include <QtWidgets/QWidget>

#include <functional>

class QHBoxLayout;
class QScrollArea;
class QTimer;
class QVBoxLayout;

class wgtNotification : public QWidget
{
    Q_OBJECT
public:
    explicit wgtNotification(QObject *source, QWidget *parent = nullptr);
    ~wgtNotification() override;

    void enableLocalNotifications();
    // Keeps the strip this many lines tall (shown even when empty); rows beyond scroll.
    void reserveLines(int lines);
    // A local notification: pid = source number, id = the next local id (returned); shown at once.
    int addNotification(int sourceNumber, const QString &text, int timeoutSeconds);
    // Takes the next local id (callers that need a unique source number).
    int takeLocalId() { return m_nextLocalId++; }

    int rowCount() const;
    // Seconds since 1970; tests replace the clock.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

public slots:
    void notificationAdded(Notification n);
    void notificationUpdated(Notification n);
    void notificationDeleted(int remoteID, int id);
    void timer();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QHBoxLayout *findRow(const QString &key) const;
    void addRow(const Notification &n);
    void removeRow(QHBoxLayout *row);
    void resizeToRows();
    // Sizes the rows for the given width; the height they take (the shown rows only).
    int layOutRows(int width, bool hideWhatDoesNotFit);
    // A reserved strip: scrolls to the row top nearest its scroll value and makes its rows'
    // room as tall as the whole rows that fit from there, so no row is cut.
    void showWholeRows();
    void showLook(bool withRows);
    static QString rowKey(int pid, int id);

    QObject *m_source;
    int m_nextLocalId = 1;
    QList<Notification> m_local;
    QScrollArea *m_scroll;
    QWidget *m_rows;
    QVBoxLayout *m_layout;
    int m_reservedLines = 0;
    QList<int> m_rowHeights; // of the shown rows, in order, as last laid out
    bool m_fittingRows = false;
    QString m_look;
    QTimer *m_expiry = nullptr;
    std::function<qint64()> m_clock;
};
