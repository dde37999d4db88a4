// One run of "Decode all diagnostics": opens each capture of a job's capture folder on the
// tool and processes it once the tool has read it (off the GUI thread), one capture after
// the other, under a progress window that can cancel. The scratch CSV lives as long as the run. Boxes the
// tool would show for each capture are gathered and each different one is shown once at the end.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <optional>

class QProgressDialog;
class wgtDiagnosticAnalysis;

class DecodeAllRun : public QObject
{
    Q_OBJECT
public:
    // Creates the CSV with its header line and starts the run, a child of the tool; none
    // when the CSV cannot be created (then nothing happens).
    static DecodeAllRun *start(wgtDiagnosticAnalysis *tool, const QString &captureFolder);
    // Closes and deletes the CSV when the run ends early (the tool went).
    ~DecodeAllRun() override;

    // A box of opening or processing a capture, kept for the end of the run.
    void gather(bool critical, const QString &title, const QString &text);
    int total() const { return m_captures.size(); }
    int done() const { return m_next; }

public slots:
    // Ends the run: no capture after the one in hand is opened.
    void cancel();

signals:
    void finished();

private:
    DecodeAllRun(wgtDiagnosticAnalysis *tool, const QStringList &captures);
    void step();
    // The tool is done with a capture: the run's one is processed and the next follows.
    void opened(const QString &path);
    void finish();
    void dropCsv();

    struct Note {
        bool critical;
        QString title;
        QString text;
    };
    QPointer<wgtDiagnosticAnalysis> m_tool;
    QStringList m_captures;
    int m_next = 0;
    bool m_cancelled = false;
    bool m_finished = false;
    std::optional<QString> m_inHand; // opened, not yet read
    QFile m_csv;
    QTimer m_turn;
    QPointer<QProgressDialog> m_progress;
    QList<Note> m_notes;
};
