// The auto-voltage control beside the AVA log: an empty graphics view for now.
#pragma once

#include <QtWidgets/QWidget>

class wgtAVControl : public QWidget
{
    Q_OBJECT
public:
    explicit wgtAVControl(QWidget *parent = nullptr);
};
