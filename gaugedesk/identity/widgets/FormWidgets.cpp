// Identity forms bounded by the screen.
#include "FormWidgets.h"

#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Room kept for a window's frame and title bar.
constexpr int FrameWidth = 16;
constexpr int FrameHeight = 48;
// What a dialog adds around its form (its layout's margins).
constexpr int DialogMargins = 24;

// The content of a scrolled form: a scroll area that fits it to its width asks it how tall it
// must be there, and it answers with its minimum, so that its stretching parts (lists) give
// way before the area scrolls.
class ScrolledContent : public QWidget
{
public:
    using QWidget::QWidget;

    int heightForWidth(int width) const override
    {
        const int minimum = layout() ? layout()->totalMinimumHeightForWidth(width) : -1;
        return minimum >= 0 ? minimum : QWidget::heightForWidth(width);
    }
};

// Asks for its content's whole size, bounded by the screen; needs little itself.
class BoundedScrollArea : public QScrollArea
{
public:
    explicit BoundedScrollArea(QWidget *parent) : QScrollArea(parent)
    {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
    }

    QSize sizeHint() const override
    {
        return widget() ? bounded(widget()->sizeHint().expandedTo(widget()->minimumSizeHint()))
                        : QScrollArea::sizeHint();
    }
    // The content's minimum while the screen has room for it: only a smaller screen scrolls.
    QSize minimumSizeHint() const override
    {
        return widget() ? bounded(widget()->minimumSizeHint()) : QScrollArea::minimumSizeHint();
    }

private:
    QSize bounded(QSize content) const
    {
        const QSize room = FormWidgets::screenRoom(this) - QSize(DialogMargins, DialogMargins);
        // A bar appears on the side that does not fit and takes room from the other.
        if (content.height() > room.height())
            content.rwidth() += verticalScrollBar()->sizeHint().width();
        if (content.width() > room.width())
            content.rheight() += horizontalScrollBar()->sizeHint().height();
        return content.boundedTo(room);
    }
};
} // namespace

QSize FormWidgets::screenRoom(const QWidget *widget)
{
    const QScreen *screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QSize(1280, 768);
    return screen->availableGeometry().size() - QSize(FrameWidth, FrameHeight);
}

QWidget *FormWidgets::scrolledContent(QWidget *form)
{
    auto *outer = new QVBoxLayout(form);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *area = new BoundedScrollArea(form);
    area->setObjectName(QStringLiteral("scrollArea"));
    auto *content = new ScrolledContent(area);
    content->setObjectName(QStringLiteral("scrollContent"));
    area->setWidget(content);
    outer->addWidget(area);
    return content;
}

void FormWidgets::keepOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize room = available.size() - QSize(FrameWidth, FrameHeight);
    if (window->width() > room.width() || window->height() > room.height())
        window->resize(window->size().boundedTo(room.expandedTo(window->minimumSize())));
    QRect frame = window->frameGeometry();
    const int x =
        qBound(available.left(), frame.left(), qMax(available.left(), available.right() - frame.width() + 1));
    const int y =
        qBound(available.top(), frame.top(), qMax(available.top(), available.bottom() - frame.height() + 1));
    if (x != frame.left() || y != frame.top())
        window->move(x, y);
}

void FormWidgets::fitToContent(QWidget *window)
{
    window->resize(window->sizeHint()
                       .expandedTo(window->minimumSizeHint())
                       .expandedTo(window->minimumSize())
                       .boundedTo(screenRoom(window).expandedTo(window->minimumSize())));
}
