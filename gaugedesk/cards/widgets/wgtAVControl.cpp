// The auto-voltage control.
#include "wgtAVControl.h"

#include <QtWidgets/QGraphicsView>
#include <QtWidgets/QVBoxLayout>

// Fills the widget to its edges with one graphics view in a layout without margins; no scene is
// set here, so the view starts blank.
wgtAVControl::wgtAVControl(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Form"));
    resize(525, 212);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new QGraphicsView(this);
    view->setObjectName(QStringLiteral("graphicsView"));
    layout->addWidget(view);
}
