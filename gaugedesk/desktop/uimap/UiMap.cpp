/*
 * Polls the application's live widgets on a timer and writes a text map of what is on screen to a
 * file. Each tick, refresh() has snapshot() build the whole map afresh from the visible top-level
 * windows, then hands it to StagedFile only if it differs from the last map written. Within
 * snapshot(), a named widget gets its own line first, followed by lines for its tabs, rows,
 * buttons or menu entries. All of them go through addLine(), with rectangles already turned into
 * global coordinates by globalRect().
 */
#include "UiMap.h"

#include "ConsoleWidget.h"
#include "DeskLog.h"
#include "StagedFile.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QTreeView>

namespace
{
// Five times a second at most.
constexpr int RefreshMs = 200;

// Tries one widget class after another and returns at the first match, so the window title serves
// only for a window that is none of the classes above it. An unmatched child widget gives an empty
// string.
QString widgetText(const QWidget *w)
{
    if (auto *label = qobject_cast<const QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(w)) {
        // The state is part of the text, so toggling a box changes the map: "Log" reads "Log [x]"
        // when checked and "Log [ ]" when not.
        if (button->isCheckable())
            return button->text() + (button->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"));
        return button->text();
    }
    if (auto *edit = qobject_cast<const QLineEdit *>(w))
        return edit->echoMode() == QLineEdit::Normal ? edit->text()
                                                     : edit->displayText(); // no password in clear
    if (auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->currentText();
    if (auto *text = qobject_cast<const QTextEdit *>(w))
        return text->toPlainText();
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return plain->toPlainText();
    // The abstract base also covers double and date-time editors; text() includes any prefix and
    // suffix.
    if (auto *spin = qobject_cast<const QAbstractSpinBox *>(w))
        return spin->text();
    if (auto *bar = qobject_cast<const QProgressBar *>(w))
        return bar->text();
    if (auto *group = qobject_cast<const QGroupBox *>(w))
        return group->title();
    if (auto *console = qobject_cast<const Console::Widget *>(w))
        return console->visibleText();
    if (w->isWindow())
        return w->windowTitle();
    return QString();
}

// Works for a child as well as a top-level widget, since window() climbs to the enclosing window.
// The title stands in only when that window has no object name.
QString windowName(const QWidget *w)
{
    const QWidget *window = w->window();
    return window->objectName().isEmpty() ? window->windowTitle() : window->objectName();
}

void addLine(QByteArray &out, const QString &window, const QString &name, const QString &cls,
             const QRect &global, const QString &text)
{
    QJsonObject o;
    o.insert(QStringLiteral("window"), window);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("class"), cls);
    o.insert(QStringLiteral("x"), global.x());
    o.insert(QStringLiteral("y"), global.y());
    o.insert(QStringLiteral("w"), global.width());
    o.insert(QStringLiteral("h"), global.height());
    o.insert(QStringLiteral("text"), text);
    // Compact JSON has no line breaks of its own and escapes those inside strings, so text from a
    // multi-line editor still takes exactly one line of the map.
    out += QJsonDocument(o).toJson(QJsonDocument::Compact);
    out += '\n';
}

QRect globalRect(const QWidget *w, const QRect &local)
{
    return QRect(w->mapToGlobal(local.topLeft()), local.size());
}

// A button's or action's text as the user reads it: without the "&" of its shortcut.
QString plainText(QString text)
{
    // Doubled ampersands stand for a literal one and must be parked before the single ones are
    // removed. "Save && E&xit" becomes "Save \x01 E&xit", then "Save \x01 Exit", and finally "Save
    // & Exit".
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The buttons of a button box ("box/OK") and the entries of a menu bar or an open menu
// ("menuBar/Tools"), which carry no object names of their own.
void addParts(QByteArray &out, const QWidget *w, const QString &window)
{
    if (auto *box = qobject_cast<const QDialogButtonBox *>(w)) {
        for (QAbstractButton *button : box->buttons()) {
            if (button->isVisible())
                addLine(
                    out, window, QStringLiteral("%1/%2").arg(box->objectName(), plainText(button->text())),
                    QStringLiteral("button"), globalRect(button, button->rect()), plainText(button->text()));
        }
        return;
    }
    // The rectangle is in the coordinates of the bar or menu. An entry with an empty one takes no
    // space there and is left out. The disabled mark goes into the text only, so an entry keeps
    // its name when it is enabled or disabled.
    auto addAction = [&](QAction *action, const QRect &local) {
        if (action->isVisible() && !action->isSeparator() && !local.isEmpty())
            addLine(out, window, QStringLiteral("%1/%2").arg(w->objectName(), plainText(action->text())),
                    QStringLiteral("action"), globalRect(w, local),
                    plainText(action->text()) +
                        (action->isEnabled() ? QString() : QStringLiteral(" [disabled]")));
    };
    if (auto *bar = qobject_cast<const QMenuBar *>(w)) {
        for (QAction *action : bar->actions())
            addAction(action, bar->actionGeometry(action));
    } else if (auto *menu = qobject_cast<const QMenu *>(w)) {
        for (QAction *action : menu->actions())
            addAction(action, menu->actionGeometry(action));
    }
}

// Lines "<prefix>/<row>" for the rows a view shows.
void addRows(QByteArray &out, const QAbstractItemView *view, const QString &window, const QString &prefix)
{
    const QAbstractItemModel *model = view->model();
    if (!model)
        return;
    const QWidget *viewport = view->viewport();
    const QRect visible = viewport->rect();
    // Shared by all levels of the recursion, so numbers run on through the tree: with A expanded
    // over two children and followed by B, the rows are 0, 1, 2 and 3.
    int row = 0;
    // Rows in display order: a tree's expanded children follow their parent.
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex first = model->index(r, 0, parent);
            auto *tree = qobject_cast<const QTreeView *>(view);
            auto *table = qobject_cast<const QTableView *>(view);
            // Skipping here comes before both the count and the descent, so a hidden row uses no
            // number and its children are not visited.
            if ((tree && tree->isRowHidden(r, parent)) || (table && table->isRowHidden(r)))
                continue;
            QStringList cells;
            QRect rect;
            for (int c = 0; c < model->columnCount(parent); ++c) {
                const QModelIndex index = model->index(r, c, parent);
                if ((tree && tree->isColumnHidden(c)) || (table && table->isColumnHidden(c)))
                    continue;
                cells << index.data(Qt::DisplayRole).toString();
                // Grows from a null rectangle to span the cells of all columns that are not
                // hidden.
                rect = rect.united(view->visualRect(index));
            }
            // Clipped to the viewport, so a half-scrolled row reports just its visible part. A row
            // scrolled out entirely gets no line but is still counted below: with ten rows above
            // the viewport, the first line is "<prefix>/10".
            const QRect shown = rect.intersected(visible);
            if (!shown.isEmpty())
                addLine(out, window, QStringLiteral("%1/%2").arg(prefix).arg(row), QStringLiteral("row"),
                        globalRect(viewport, shown), cells.join(QStringLiteral(" | ")));
            ++row;
            if (tree && tree->isExpanded(first))
                walk(first);
        }
    };
    walk(QModelIndex());
}
} // namespace

// An unset and an empty variable are treated alike. The object returned belongs to the given
// parent.
UiMap *UiMap::installFromEnvironment(QObject *parent)
{
    const QString path = qEnvironmentVariable("GAUGEDESK_UI_MAP");
    if (path.isEmpty())
        return nullptr;
    return new UiMap(path, parent);
}

// The first map is due one interval after construction, once the event loop runs.
UiMap::UiMap(const QString &path, QObject *parent) : QObject(parent), m_path(path), m_timer(new QTimer(this))
{
    m_timer->setInterval(RefreshMs);
    connect(m_timer, &QTimer::timeout, this, &UiMap::refresh);
    m_timer->start();
}

QByteArray UiMap::snapshot()
{
    QByteArray out;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        // An open combo box's list carries no names: its entries are listed as rows of the box.
        if (auto *combo = qobject_cast<QComboBox *>(top->parentWidget())) {
            // The popup is a top-level window whose parent is the combo box. Its rows take the
            // box's name and window, and the popup's own widgets are skipped even if the box is
            // unnamed.
            auto *list = top->findChild<QAbstractItemView *>();
            if (list && !combo->objectName().isEmpty())
                addRows(out, list, windowName(combo), combo->objectName());
            continue;
        }
        const QString window = windowName(top);
        // findChildren() returns descendants only, so the window itself is put in front.
        QList<QWidget *> widgets{top};
        widgets += top->findChildren<QWidget *>();
        for (QWidget *w : widgets) {
            if (!w->isVisible() || w->objectName().isEmpty() ||
                w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            // Widgets of dialogs and menus owned by this window are listed under those.
            if (w->window() != top)
                continue;
            addLine(out, window, w->objectName(), QString::fromLatin1(w->metaObject()->className()),
                    globalRect(w, w->rect()), widgetText(w));
            // Tab rectangles are relative to the tab bar, not the tab widget, hence the bar is
            // passed for the conversion.
            if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
                QTabBar *bar = tabs->tabBar();
                for (int i = 0; i < tabs->count(); ++i) {
                    if (!tabs->isTabVisible(i))
                        continue;
                    addLine(out, window, QStringLiteral("%1/%2").arg(tabs->objectName(), tabs->tabText(i)),
                            QStringLiteral("tab"), globalRect(bar, bar->tabRect(i)), tabs->tabText(i));
                }
            }
            if (auto *view = qobject_cast<QAbstractItemView *>(w))
                addRows(out, view, window, view->objectName());
            addParts(out, w, window);
        }
    }
    return out;
}

void UiMap::refresh()
{
    const QByteArray map = snapshot();
    // m_written starts empty, so no file is written until something is visible.
    if (map == m_written)
        return;
    QString error;
    // On failure m_written keeps its old value, so the next tick that still finds a difference
    // tries again and logs again if that fails too.
    if (!StagedFile::writeAll(m_path, map, &error)) {
        DeskLog::linef("UI map %s: %s", qUtf8Printable(m_path), qUtf8Printable(error));
        return;
    }
    m_written = map;
}
