/*
 * Asks the user for confirmations, files, text or a choice, or lets a script answer in their
 * place. The asking functions go through messageBox(), runFileDialog(), text() or item(), which
 * first look at g_active: a script there records the ask and gives its answer or a cancel, and no
 * dialog is made. Otherwise a modal dialog runs on the heap behind a QPointer, because its parent
 * may delete it during exec(), and its result is read before it is deleted. Fixed object names let
 * tests find the dialogs and buttons.
 */
#include "UserPrompt.h"

#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>

namespace UserPrompt
{
namespace
{
// Top of the chain of scripts linked through m_previous; null means real dialogs are shown.
Script *g_active = nullptr;

// Maps a button to a fixed name such as promptButtonYes, independent of its translated label. A
// button missing from the table is called promptButtonOther.
QString buttonName(QMessageBox::StandardButton button)
{
    static const QList<QPair<QMessageBox::StandardButton, const char *>> names = {
        {QMessageBox::Ok, "Ok"},           {QMessageBox::Save, "Save"},
        {QMessageBox::SaveAll, "SaveAll"}, {QMessageBox::Open, "Open"},
        {QMessageBox::Yes, "Yes"},         {QMessageBox::YesToAll, "YesToAll"},
        {QMessageBox::No, "No"},           {QMessageBox::NoToAll, "NoToAll"},
        {QMessageBox::Abort, "Abort"},     {QMessageBox::Retry, "Retry"},
        {QMessageBox::Ignore, "Ignore"},   {QMessageBox::Close, "Close"},
        {QMessageBox::Cancel, "Cancel"},   {QMessageBox::Discard, "Discard"},
        {QMessageBox::Help, "Help"},       {QMessageBox::Apply, "Apply"},
        {QMessageBox::Reset, "Reset"},     {QMessageBox::RestoreDefaults, "RestoreDefaults"}};
    for (const auto &n : names) {
        if (n.first == button)
            return QStringLiteral("promptButton") + QLatin1String(n.second);
    }
    return QStringLiteral("promptButtonOther");
}

// The answer a box gives when the user escapes it.
QMessageBox::StandardButton escapeButton(QMessageBox::StandardButtons buttons)
{
    // The first button offered in this order wins: Yes and No give No; Save, Discard and Cancel
    // give Cancel; a lone Ok gives Ok. A box with none of the six, such as a lone Yes, gives
    // NoButton.
    for (QMessageBox::StandardButton b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort,
                                          QMessageBox::Close, QMessageBox::Ignore, QMessageBox::Ok}) {
        if (buttons.testFlag(b))
            return b;
    }
    return QMessageBox::NoButton;
}

QMessageBox::StandardButton messageBox(Kind kind, QMessageBox::Icon icon, QWidget *parent,
                                       const QString &title, const QString &text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton)
{
    if (g_active) {
        const QVariant v = g_active->take({kind, title, text, {}});
        // A scripted answer is taken as the button's int value and is not checked against the
        // buttons offered.
        if (v.isValid())
            return QMessageBox::StandardButton(v.toInt());
        return escapeButton(buttons);
    }
    // On the heap and watched: the box's parent may go while it runs.
    QPointer<QMessageBox> box = new QMessageBox(icon, title, text, buttons, parent);
    box->setObjectName(QStringLiteral("promptBox"));
    // Texts carry names and replies from units, files and servers: shown as written, never as markup.
    box->setTextFormat(Qt::PlainText);
    // qt_msgbox_label is the name Qt itself gives the text label; the null test skips the renaming
    // where it is absent.
    if (QLabel *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        label->setObjectName(QStringLiteral("promptText"));
    for (QAbstractButton *b : box->buttons())
        b->setObjectName(buttonName(box->standardButton(b)));
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    const int result = box->exec();
    if (!box)
        return escapeButton(buttons);
    // Without a clicked button, the result of exec() need not be one of the buttons, so the escape
    // answer stands in.
    const bool clicked = box->clickedButton() != nullptr;
    delete box.data();
    return clicked ? QMessageBox::StandardButton(result) : escapeButton(buttons);
}

QStringList runFileDialog(Kind kind, QWidget *parent, const QString &caption, const QString &folder,
                          const QString &filter, QString *selectedFilter, QFileDialog::Options options)
{
    if (g_active) {
        const QVariant v =
            g_active->take({kind, caption, folder, filter.isEmpty() ? QStringList() : QStringList{filter}});
        if (!v.isValid())
            return {};
        // A script may answer with a list or with one string; "/a" becomes a list of one, and an
        // empty string counts as cancelled.
        if (v.userType() == QMetaType::QStringList)
            return v.toStringList();
        const QString one = v.toString();
        return one.isEmpty() ? QStringList() : QStringList{one};
    }
    QPointer<QFileDialog> owned =
        new QFileDialog(parent, caption, folder, kind == Kind::Directory ? QString() : filter);
    QFileDialog &dialog = *owned;
    dialog.setObjectName(QStringLiteral("promptFileDialog"));
    if (selectedFilter && !selectedFilter->isEmpty())
        dialog.selectNameFilter(*selectedFilter);
    // Replaces the whole option set, so it must run before the directory branch adds ShowDirsOnly.
    dialog.setOptions(options);
    switch (kind) {
    case Kind::OpenFile:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case Kind::OpenFiles:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case Kind::SaveFile:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        break;
    default:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }
    const int result = dialog.exec();
    if (!owned)
        return {};
    const QStringList files = dialog.selectedFiles();
    // Written only on acceptance, so a cancel leaves the caller's filter as it was.
    if (result == QDialog::Accepted && selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    delete owned.data();
    return result == QDialog::Accepted ? files : QStringList();
}

// Runs an input dialog made on the heap; a dialog its parent took while it ran is a cancel.
QString runInput(QPointer<QInputDialog> &dialog, bool *ok)
{
    // exec() runs first, then the pointer is tested: it is null if the parent took the dialog, and
    // the value must not be read then. Deleting null below does nothing.
    const bool accepted = dialog->exec() == QDialog::Accepted && dialog;
    const QString value = accepted ? dialog->textValue() : QString();
    delete dialog.data();
    if (ok)
        *ok = accepted;
    return value;
}

QString first(const QStringList &list)
{
    return list.isEmpty() ? QString() : list.first();
}
} // namespace

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Information:
        return QStringLiteral("information");
    case Kind::Warning:
        return QStringLiteral("warning");
    case Kind::Critical:
        return QStringLiteral("critical");
    case Kind::Question:
        return QStringLiteral("question");
    case Kind::OpenFile:
        return QStringLiteral("openFile");
    case Kind::OpenFiles:
        return QStringLiteral("openFiles");
    case Kind::SaveFile:
        return QStringLiteral("saveFile");
    case Kind::Directory:
        return QStringLiteral("directory");
    case Kind::Text:
        return QStringLiteral("text");
    case Kind::Item:
        return QStringLiteral("item");
    }
    // Reached by a value that no case lists; without a default case, a compiler can warn about a
    // kind left out of the switch.
    return QString();
}

QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def)
{
    return messageBox(Kind::Information, QMessageBox::Information, parent, title, text, buttons, def);
}

QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def)
{
    return messageBox(Kind::Warning, QMessageBox::Warning, parent, title, text, buttons, def);
}

QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def)
{
    return messageBox(Kind::Critical, QMessageBox::Critical, parent, title, text, buttons, def);
}

QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def)
{
    return messageBox(Kind::Question, QMessageBox::Question, parent, title, text, buttons, def);
}

QStringList openFileNames(QWidget *parent, const QString &caption, const QString &folder,
                          const QString &filter, QString *selectedFilter, QFileDialog::Options options)
{
    return runFileDialog(Kind::OpenFiles, parent, caption, folder, filter, selectedFilter, options);
}

QString openFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                     QString *selectedFilter, QFileDialog::Options options)
{
    return first(runFileDialog(Kind::OpenFile, parent, caption, folder, filter, selectedFilter, options));
}

QString saveFileName(QWidget *parent, const QString &caption, const QString &folder, const QString &filter,
                     QString *selectedFilter, QFileDialog::Options options)
{
    return first(runFileDialog(Kind::SaveFile, parent, caption, folder, filter, selectedFilter, options));
}

// A folder choice has no name filter, so none is passed and none is reported back.
QString existingDirectory(QWidget *parent, const QString &caption, const QString &folder,
                          QFileDialog::Options options)
{
    return first(runFileDialog(Kind::Directory, parent, caption, folder, QString(), nullptr, options));
}

// An accepted empty text and a cancel both return an empty string; ok tells them apart.
QString text(QWidget *parent, const QString &title, const QString &label, QLineEdit::EchoMode mode,
             const QString &initial, bool *ok)
{
    if (g_active) {
        const QVariant v = g_active->take({Kind::Text, title, label, {}});
        if (ok)
            *ok = v.isValid();
        return v.isValid() ? v.toString() : QString();
    }
    QPointer<QInputDialog> owned = new QInputDialog(parent);
    QInputDialog &dialog = *owned;
    dialog.setObjectName(QStringLiteral("promptInputDialog"));
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(mode);
    dialog.setTextValue(initial);
    if (QLineEdit *edit = dialog.findChild<QLineEdit *>())
        edit->setObjectName(QStringLiteral("promptInput"));
    return runInput(owned, ok);
}

QString item(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
             int current, bool *ok)
{
    if (g_active) {
        // The choices go into the record, but the scripted answer is not checked against them.
        const QVariant v = g_active->take({Kind::Item, title, label, items});
        if (ok)
            *ok = v.isValid();
        return v.isValid() ? v.toString() : QString();
    }
    QPointer<QInputDialog> owned = new QInputDialog(parent);
    QInputDialog &dialog = *owned;
    dialog.setObjectName(QStringLiteral("promptInputDialog"));
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(false);
    // Set after the items so that it selects one of them; an index out of range, such as -1,
    // leaves the dialog's own choice.
    if (current >= 0 && current < items.size())
        dialog.setTextValue(items.at(current));
    return runInput(owned, ok);
}

// Saves the active script before taking its place, so scripts nest. From here until its
// destruction, prompts are answered without showing a dialog.
Script::Script() : m_previous(g_active)
{
    g_active = this;
}

Script::~Script()
{
    // A script that is not the active one leaves g_active alone, so scripts must be destroyed in
    // reverse order of creation, as nested scopes do.
    if (g_active == this)
        g_active = m_previous;
}

// Answers queue up in call order; an empty title matches any title of that kind.
void Script::answer(Kind kind, const QString &titleOrAny, const QVariant &value)
{
    m_answers.append({kind, titleOrAny, value});
}

QList<Asked> Script::asked(Kind kind) const
{
    QList<Asked> result;
    for (const Asked &a : m_asked) {
        if (a.kind == kind)
            result.append(a);
    }
    return result;
}

// Records the ask before looking for an answer, so unanswered ones are listed too. The oldest
// answer with the same kind and an equal or empty title is used, once: with Question answers
// queued for "Delete" and then for any title, an ask titled "Other" takes the second and leaves
// the first.
QVariant Script::take(const Asked &ask)
{
    m_asked.append(ask);
    for (int i = 0; i < m_answers.size(); ++i) {
        const Answer &a = m_answers.at(i);
        if (a.kind == ask.kind && (a.title.isEmpty() || a.title == ask.title)) {
            // Copied first, as removeAt() ends the entry that the reference points to.
            const QVariant value = a.value;
            m_answers.removeAt(i);
            return value;
        }
    }
    // An invalid QVariant means no answer, which callers treat as a cancel.
    return QVariant();
}

Script *activeScript()
{
    return g_active;
}
} // namespace UserPrompt
