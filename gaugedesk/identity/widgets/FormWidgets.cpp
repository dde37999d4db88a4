// Identity forms bounded by the screen.
#include "FormWidgets.h"

#include "ScreenFit.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace
{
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
    // What the form lays out below the area (its buttons) takes room from it too.
    int heightBeside() const
    {
        const QLayout *outer = parentWidget() ? parentWidget()->layout() : nullptr;
        if (!outer)
            return 0;
        int height = outer->contentsMargins().top() + outer->contentsMargins().bottom();
        for (int i = 0; i < outer->count(); ++i) {
            QLayoutItem *item = outer->itemAt(i);
            if (item->widget() != this && !item->isEmpty())
                height += item->minimumSize().height() + qMax(0, outer->spacing());
        }
        return height;
    }

    QSize bounded(QSize content) const
    {
        const QSize room =
            FormWidgets::screenRoom(this) - QSize(DialogMargins, DialogMargins) - QSize(0, heightBeside());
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
    return ScreenFit::room(widget ? widget->window() : nullptr);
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
    ScreenFit::fit(window);
}

void FormWidgets::fitToContent(QWidget *window)
{
    window->resize(window->sizeHint()
                       .expandedTo(window->minimumSizeHint())
                       .expandedTo(window->minimumSize())
                       .boundedTo(screenRoom(window).expandedTo(window->minimumSize())));
}
