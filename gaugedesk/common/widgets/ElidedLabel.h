// One line of plain text, cut with "…" to the width it is given. It may shrink to nothing
// and never widens its window; optionally a cut text carries its whole text as tool tip.
#pragma once

#include <QtWidgets/QLabel>

class ElidedLabel : public QLabel
{
public:
    enum class ToolTip { Own, WholeTextWhenCut };
    explicit ElidedLabel(QWidget *parent, ToolTip toolTip = ToolTip::Own);
    ElidedLabel(const QString &text, QWidget *parent, ToolTip toolTip = ToolTip::Own);

    // True when the text is wider than the room it has.
    bool isCut() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString oneLine() const;
    QRect textArea() const;
    void followToolTip();

    ToolTip m_toolTip;
};
