/*
 * Keeps one row per notification in a strip: a text label and, when the notification has a range,
 * a progress bar. Source signals and local adds both enter through the same slots, which find a
 * row by its key, change it and end in resizeToRows(). That lays out every row for the current
 * width and sets the strip's height in one of two modes, chosen by whether m_reservedLines is
 * zero. In the reserved mode showWholeRows() then aligns the scroll position to a row top. Local
 * notifications are also held in m_local, from which timer() expires them.
 */
#include "wgtNotification.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace
{
const char *const UnitLook =
    "border-color: yellow;\nbackground-color: yellow;\npadding: 0px yellow;\nmargin: 0px yellow;";
const char *const LocalLook =
    "color: black; border-color: lightblue;\nbackground-color: lightblue;\npadding: 0px "
    "lightblue;\nmargin: 0px lightblue;";

// The label is item 0 of a row and the bar, if there is one, item 1. addRow() and makeBar() add
// them in that order, and rowBar() relies on it.
QLabel *rowLabel(QHBoxLayout *row)
{
    return row->count() > 0 ? qobject_cast<QLabel *>(row->itemAt(0)->widget()) : nullptr;
}

QProgressBar *rowBar(QHBoxLayout *row)
{
    return row->count() > 1 ? qobject_cast<QProgressBar *>(row->itemAt(1)->widget()) : nullptr;
}

// Texts come from the unit: a row shows at most this many characters.
constexpr int MaxTextCharacters = 400;
// The strip grows to at most this many lines; rows beyond wait, hidden, until others go.
constexpr int MaxLines = 6;

QString labelText(const Notification &n)
{
    QString text = n.longText();
    if (text.size() > MaxTextCharacters)
        text = text.left(MaxTextCharacters) + QStringLiteral("...");
    return QStringLiteral("%1     ").arg(text);
}
} // namespace

// The strip starts hidden at height 0 and shows itself once it has rows or reserved lines. The
// source is connected by signal name, so it can be any QObject that has these signals; a name that
// does not match shows up only at run time.
wgtNotification::wgtNotification(QObject *source, QWidget *parent)
    : QWidget(parent), m_source(source), m_look(QLatin1String(UnitLook)),
      m_clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    setObjectName(QStringLiteral("wgtNotification"));
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // sets.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(m_look);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("notificationRows"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows = new QWidget(m_scroll);
    m_layout = new QVBoxLayout(m_rows);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_scroll->setWidget(m_rows);
    outer->addWidget(m_scroll);
    setMinimumHeight(0);
    setMaximumHeight(0);
    hide();
    if (source) {
        connect(source, SIGNAL(notificationAdded(Notification)), this, SLOT(notificationAdded(Notification)));
        connect(source, SIGNAL(notificationUpdated(Notification)), this,
                SLOT(notificationUpdated(Notification)));
        connect(source, SIGNAL(notificationDeleted(int, int)), this, SLOT(notificationDeleted(int, int)));
    }
}

wgtNotification::~wgtNotification() = default;

void wgtNotification::enableLocalNotifications()
{
    m_look = QLatin1String(LocalLook);
    showLook(rowCount() > 0);
    // A second call keeps the running timer instead of adding another.
    if (!m_expiry) {
        m_expiry = new QTimer(this);
        m_expiry->setInterval(1000);
        connect(m_expiry, &QTimer::timeout, this, &wgtNotification::timer);
        m_expiry->start();
    }
}

void wgtNotification::reserveLines(int lines)
{
    // At least 1, because 0 is the mark of a strip that is not reserved.
    m_reservedLines = qMax(1, lines);
    // The rows' room is whole lines; the strip's padding lies above and below it.
    layout()->setContentsMargins(0, 3, 0, 3);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // showWholeRows() can make the scroll area shorter than the room; the spare height then stays
    // below the rows.
    layout()->setAlignment(m_scroll, Qt::AlignTop);
    QScrollBar *scroll = m_scroll->verticalScrollBar();
    connect(scroll, &QScrollBar::valueChanged, this, &wgtNotification::showWholeRows);
    connect(scroll, &QScrollBar::rangeChanged, this, &wgtNotification::showWholeRows);
    connect(scroll, &QScrollBar::sliderReleased, this, &wgtNotification::showWholeRows);
    // A plain grey bar, not the strip's colour.
    m_scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: #d8d8d8; width: 12px; margin: 0px; border: none; }"
        "QScrollBar::handle:vertical { background: #8c8c8c; min-height: 12px; border-radius: 3px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    resizeToRows();
    show();
}

void wgtNotification::showLook(bool withRows)
{
    // A reserved strip without rows is plain room, not an empty yellow band.
    const QString look = withRows || m_reservedLines == 0 ? m_look : QString();
    // Runs on every row change, so the style sheet is set only when it differs; setting it
    // restyles the children too.
    if (styleSheet() != look)
        setStyleSheet(look);
}

// The zero range means no progress bar. The time stamp comes from m_clock, the same clock timer()
// compares with. The widget's own expiry timer runs only after enableLocalNotifications().
int wgtNotification::addNotification(int sourceNumber, const QString &text, int timeoutSeconds)
{
    const Notification n(sourceNumber, m_nextLocalId++, quint32(m_clock()), text, text, 0, 0, 0,
                         timeoutSeconds);
    m_local.append(n);
    notificationAdded(n);
    return n.id();
}

int wgtNotification::rowCount() const
{
    return m_layout->count();
}

QString wgtNotification::rowKey(int pid, int id)
{
    return QStringLiteral("%1:%2").arg(pid).arg(id);
}

// The key, such as "3:7" for pid 3 and id 7, is kept in the label's window title, which a child
// label never displays. Null when no row has it.
QHBoxLayout *wgtNotification::findRow(const QString &key) const
{
    for (int i = 0; i < m_layout->count(); ++i) {
        auto *row = qobject_cast<QHBoxLayout *>(m_layout->itemAt(i)->layout());
        QLabel *label = row ? rowLabel(row) : nullptr;
        if (label && label->windowTitle() == key)
            return row;
    }
    return nullptr;
}

static QProgressBar *makeBar(QHBoxLayout *row, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("notificationProgress"));
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    bar->setAlignment(Qt::AlignCenter);
    // The stretch of 1000 against the label's 1 gives nearly all spare width to the bar.
    row->addWidget(bar, 1000);
    return bar;
}

void wgtNotification::addRow(const Notification &n)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *label = new QLabel(labelText(n), m_rows);
    label->setObjectName(QStringLiteral("notificationText"));
    label->setWindowTitle(rowKey(n.pid(), n.id()));
    // A long text wraps within the window's width and never widens it (resizeToRows).
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    row->addWidget(label, 1);
    if (n.start() < n.end()) {
        QProgressBar *bar = makeBar(row, m_rows);
        bar->setRange(n.start(), n.end());
        bar->setValue(n.current());
        label->resize(label->width(), bar->height());
    }
    m_layout->addLayout(row);
}

void wgtNotification::notificationAdded(Notification n)
{
    // A second add of a notification already shown updates its row.
    if (findRow(rowKey(n.pid(), n.id()))) {
        notificationUpdated(n);
        return;
    }
    addRow(n);
    resizeToRows();
}

// An update for an unknown notification adds it. This and notificationAdded() call each other, but
// only when the row is missing here or present there, so the calls end after one hop.
void wgtNotification::notificationUpdated(Notification n)
{
    QHBoxLayout *row = findRow(rowKey(n.pid(), n.id()));
    if (!row) {
        notificationAdded(n);
        return;
    }
    QLabel *label = rowLabel(row);
    label->setText(labelText(n));
    QProgressBar *bar = rowBar(row);
    if (n.start() < n.end()) {
        if (!bar)
            bar = makeBar(row, m_rows);
        bar->setRange(n.start(), n.end());
        bar->setValue(n.current());
        // The range is gone, so the bar goes too, and rowBar() returns null for this row from here
        // on.
        label->resize(label->width(), bar->height());
    } else if (bar) {
        row->removeWidget(bar);
        delete bar;
    }
    resizeToRows();
}

void wgtNotification::notificationDeleted(int remoteID, int id)
{
    if (QHBoxLayout *row = findRow(rowKey(remoteID, id))) {
        removeRow(row);
        resizeToRows();
    }
}

// A layout does not own the widgets placed in it, so each is deleted along with its item before
// the row itself.
void wgtNotification::removeRow(QHBoxLayout *row)
{
    m_layout->removeItem(row);
    while (QLayoutItem *item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    delete row;
}

void wgtNotification::timer()
{
    const qint64 now = m_clock();
    bool changed = false;
    for (int i = 0; i < m_local.size();) {
        const Notification &n = m_local.at(i);
        // Strictly greater: stamped 100 with a time-out of 5, a notification stays at 105 and goes
        // at 106.
        if (now - qint64(n.timestamp()) > n.timeout()) {
            // The row may already be gone through notificationDeleted(), which leaves m_local
            // alone. It is looked up before removeAt(), since n refers into the list.
            if (QHBoxLayout *row = findRow(rowKey(n.pid(), n.id())))
                removeRow(row);
            m_local.removeAt(i);
            changed = true;
        } else {
            ++i;
        }
    }
    if (changed)
        resizeToRows();
}

void wgtNotification::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the width changes how texts wrap. Reacting to height as well would answer the resizes
    // that resizeToRows() itself causes.
    if (event->size().width() != event->oldSize().width())
        resizeToRows();
}

int wgtNotification::layOutRows(int width, bool hideWhatDoesNotFit)
{
    const int line = fontMetrics().height();
    int height = 0;
    m_rowHeights.clear();
    for (int i = 0; i < m_layout->count(); ++i) {
        auto *row = qobject_cast<QHBoxLayout *>(m_layout->itemAt(i)->layout());
        QLabel *label = row ? rowLabel(row) : nullptr;
        if (!label)
            continue;
        QProgressBar *bar = rowBar(row);
        // A label beside a bar takes what its text needs, up to half the row; alone, the row.
        label->setSizePolicy(bar ? QSizePolicy::Preferred : QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setMaximumWidth(bar ? qMax(1, width / 2) : QWIDGETSIZE_MAX);
        // In a strip 400 wide, a label beside a bar that asks for 260 gets 200 and wraps.
        const int labelWidth = bar ? qMin(label->sizeHint().width(), label->maximumWidth()) : qMax(1, width);
        // Beside a bar the label keeps that width: squeezed, its text would wrap past its height.
        label->setMinimumWidth(bar ? labelWidth : 0);
        // Its height for the width, from its text alone (a label's own minimum counts too).
        label->setMinimumHeight(0);
        // Lifts the fixed height left by the previous pass, which would otherwise limit the new
        // measurement.
        label->setMaximumHeight(QWIDGETSIZE_MAX);
        const int rowHeight = qMax(line, label->heightForWidth(labelWidth));
        // The first row always shows, cut to MaxLines if taller. Each row is tested by itself, so
        // a short row can still show after a taller one was hidden.
        const bool fits = !hideWhatDoesNotFit || height + rowHeight <= MaxLines * line || height == 0;
        label->setVisible(fits);
        if (bar)
            bar->setVisible(fits);
        if (fits) {
            // As tall as its lines, so the strip's height is the sum of its rows. In a reserved
            // strip every row is whole lines tall (its bar too) and no taller than the strip, so
            // the strip, scrolled by whole lines, shows whole rows only.
            int shown = qMin(rowHeight, MaxLines * line);
            // Rounds up to whole lines: with a line of 16, a height of 20 becomes 35 / 16 * 16 =
            // 32.
            if (m_reservedLines > 0)
                shown = qMin((shown + line - 1) / line * line, m_reservedLines * line);
            label->setFixedHeight(shown);
            if (bar && m_reservedLines > 0)
                bar->setFixedHeight(shown);
            m_rowHeights.append(shown);
            height += shown;
        }
    }
    return height;
}

void wgtNotification::showWholeRows()
{
    // The flag ignores scroll bar signals raised by the changes made below, which would otherwise
    // re-enter this method.
    if (m_reservedLines == 0 || m_fittingRows)
        return;
    m_fittingRows = true;
    QScrollBar *scroll = m_scroll->verticalScrollBar();
    const int room = m_reservedLines * fontMetrics().height();
    if (m_rowHeights.isEmpty()) {
        m_scroll->setFixedHeight(room);
        m_fittingRows = false;
        return;
    }
    // The last row that may come first: from it on, every row fits.
    int last = m_rowHeights.size();
    // With a room of 48 and rows of 16, 32, 16, 16, the sum from the end reaches 32 and the next
    // 32 would exceed the room, so last is 2.
    for (int rest = 0; last > 0 && rest + m_rowHeights[last - 1] <= room; --last)
        rest += m_rowHeights[last - 1];
    last = qMin(last, m_rowHeights.size() - 1);
    // The row top nearest the scroll value, at most the last one's.
    int first = 0, top = 0;
    // In that example the tops are 0, 16 and 48. A scroll value of 30 is nearest to 16, so row 1
    // comes first and rows 1 and 2 fill the 48. A tie keeps the earlier row.
    for (int i = 0, at = 0; i <= last; at += m_rowHeights[i], ++i) {
        if (qAbs(at - scroll->value()) < qAbs(top - scroll->value())) {
            first = i;
            top = at;
        }
    }
    int shown = 0;
    for (int i = first; i < m_rowHeights.size() && shown + m_rowHeights[i] <= room; ++i)
        shown += m_rowHeights[i];
    m_scroll->setFixedHeight(shown);
    // While the slider is dragged the value is left alone; sliderReleased brings the call that
    // aligns it. A top beyond the maximum would be clamped to a place inside a row, so it waits
    // for rangeChanged after the new height takes effect.
    if (!scroll->isSliderDown() && scroll->value() != top && top <= scroll->maximum())
        scroll->setValue(top);
    m_fittingRows = false;
}

void wgtNotification::resizeToRows()
{
    const int rows = m_layout->count();
    showLook(rows > 0);
    if (m_reservedLines > 0) {
        // Fixed: every row is laid out, and those past the room scroll.
        const int room = m_reservedLines * fontMetrics().height();
        int height = layOutRows(width(), false);
        // The scroll bar will take width from the rows, and narrower labels may wrap to more
        // lines, so the heights are measured again.
        if (height > room)
            height = layOutRows(qMax(1, width() - m_scroll->verticalScrollBar()->sizeHint().width()), false);
        m_rows->setFixedHeight(height);
        m_scroll->verticalScrollBar()->setSingleStep(fontMetrics().height());
        // The 6 is the margin of 3 above and 3 below set in reserveLines().
        setMinimumHeight(room + 6);
        setMaximumHeight(room + 6);
        showWholeRows();
        return;
    }
    int height = layOutRows(width(), true) + 6;
    m_rows->setFixedHeight(height - 6);
    // Equal minimum and maximum fix the height in the surrounding layout; without rows the strip
    // collapses to 0 and hides.
    setMinimumHeight(rows > 0 ? height : 0);
    setMaximumHeight(rows > 0 ? height : 0);
    setVisible(rows > 0);
}
