// The UI map of the test seam GAUGEDESK_UI_MAP=<file>: while set, the file holds one JSON line
// per visible named widget, per tab ("tabwidget/tab text"), per tree or table row
// ("view/row"), per entry an open combo box's list shows ("combo/row"), per button of a button
// box ("box/OK") and per entry of a menu bar or an open menu ("menuBar/Tools",
// "menuTools/Export GDF data to CSV"), with the window, object name, class, global geometry and
// text. It is rewritten in one step after a change, at most five times a second.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

class QTimer;
class QWidget;

class UiMap : public QObject
{
    Q_OBJECT
public:
    // Starts the writer when the environment names a file; none otherwise.
    static UiMap *installFromEnvironment(QObject *parent);

    UiMap(const QString &path, QObject *parent);
    // The map of every visible top-level window, as written to the file.
    static QByteArray snapshot();

private slots:
    void refresh();

private:
    QString m_path;
    QByteArray m_written;
    QTimer *m_timer;
};
