// The explorer's overview strip: a job-set view over the source's whole range.
#pragma once

#include "DEJobSetView.h"

class DEJobSetThumbnailView : public DEJobSetView
{
    Q_OBJECT
public:
    explicit DEJobSetThumbnailView(QWidget *parent = nullptr) : DEJobSetView(parent, true) {}
};
