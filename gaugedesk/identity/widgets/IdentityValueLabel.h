// A one-line label for an identity's value that may be of any length (a name, a company, a note): it asks
// for little room, shows what fits with "…" at the end, and gives the whole text as its tool
// tip. text() stays the whole text. Plain text only, line breaks shown as spaces.
#pragma once

#include <QtWidgets/QLabel>

class IdentityValueLabel : public QLabel
{
    Q_OBJECT
public:
    // The widest it asks for, in average characters.
    static constexpr int WidestCharacters = 40;

    explicit IdentityValueLabel(const QString &text = QString(), QWidget *parent = nullptr);

    void setText(const QString &text);
    // The text as painted at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString oneLine() const;
};
