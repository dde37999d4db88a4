// The one road by which the desktop program asks its user anything: message boxes, file and
// folder choosers, a line of text, a choice from a list. Every box it builds carries object
// names ("promptBox", "promptText", buttons "promptButton<Name>" such as "promptButtonOk";
// choosers "promptFileDialog"; input "promptInputDialog"), so the UI map and the Xvfb tests
// can find them.
//
// Tests script it: UserPrompt::Script queues answers for the asks to come; while a script is
// active no window opens, every ask is recorded, and an ask that no queued answer matches
// gets the cancel answer (Cancel/No/Escape button, empty text or list).
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>

class QWidget;

namespace UserPrompt
{
enum class Kind {
    Information,
    Warning,
    Critical,
    Question,
    OpenFile,
    OpenFiles,
    SaveFile,
    Directory,
    Text,
    Item,
};
QString kindName(Kind kind);

// One ask, as a script records it.
struct Asked {
    Kind kind;
    QString title;
    QString text;        // message, or the chooser's folder, or the input label
    QStringList choices; // items of an item choice; the filter of a file chooser
};

// Message boxes: the button pressed (the escape button when closed otherwise).
QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                            QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// File choosers. Open choosers accept existing files only; openFileNames returns every file
// chosen. Cancelled: empty.
QStringList openFileNames(QWidget *parent, const QString &caption, const QString &folder,
                          const QString &filter, QString *selectedFilter = nullptr,
                          QFileDialog::Options options = {});
QString openFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                     QString *selectedFilter = nullptr, QFileDialog::Options options = {});
QString saveFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                     QString *selectedFilter = nullptr, QFileDialog::Options options = {});
QString existingDirectory(QWidget *parent, const QString &caption, const QString &folder,
                          QFileDialog::Options options = {});

// A line of text; *ok false when cancelled.
QString text(QWidget *parent, const QString &title, const QString &label,
             QLineEdit::EchoMode mode = QLineEdit::Normal, const QString &initial = QString(),
             bool *ok = nullptr);
// One of the items; *ok false when cancelled.
QString item(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
             int current = 0, bool *ok = nullptr);

// Scripted answers for tests. Only one script is active at a time (the newest).
class Script
{
public:
    Script();
    ~Script();
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;

    // Queues an answer for the next ask of this kind whose title is titleOrAny (empty: any
    // title). Answers: a QMessageBox::StandardButton (as int) for boxes, a QString for the
    // single choosers and text/item asks, a QStringList for openFileNames. Answers are taken in
    // the order queued among those that match.
    void answer(Kind kind, const QString &titleOrAny, const QVariant &value);
    // Everything asked while this script was active, in order.
    const QList<Asked> &asked() const { return m_asked; }
    // The asks of one kind.
    QList<Asked> asked(Kind kind) const;
    // Answers queued but never used.
    int pending() const { return m_answers.size(); }

    // For UserPrompt itself: records an ask and takes its answer (invalid when none matches).
    QVariant take(const Asked &ask);

private:
    struct Answer {
        Kind kind;
        QString title;
        QVariant value;
    };
    QList<Answer> m_answers;
    QList<Asked> m_asked;
    Script *m_previous = nullptr;
};

// The active script, or none.
Script *activeScript();
} // namespace UserPrompt
