// A read-only reading of the unit window's status row: as wide as its text wants when there is
// room, cut with "…" (its whole text as tool tip) when the window is narrower.
#pragma once

#include <QtWidgets/QLineEdit>

class StatusField : public QLineEdit
{
public:
    explicit StatusField(QWidget *parent);

    // True when the text is wider than the room it has.
    bool isCut() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void followText();
};
