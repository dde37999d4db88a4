// Controls that menus place on the screen: an editable number, a choice from a list of
// texts, and a bar graph of low and high values.
#pragma once

#include "DisplayInterface.h"

#include <QObject>
#include <QStringList>

class DisplayMenu;

class MenuControl : public QObject
{
    Q_OBJECT

public:
    MenuControl(DisplayMenu *menu, bool editable);

    int x() const { return m_x; }
    int y() const { return m_y; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    void setPosition(int x, int row)
    {
        m_x = x;
        m_y = row;
    }
    void setSize(int width, int height);
    bool hasFocus() const { return m_focus; }
    void setFocus(bool focus) { m_focus = focus; }
    bool editable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    bool inEditMode() const { return m_editMode; }
    void setEditMode(bool edit) { m_editMode = edit && m_editable; }
    int cursorPos() const { return m_cursor; }
    void setCursorPos(int position) { m_cursor = position; }
    // The edit buffer as text (up to its terminator).
    QString editText() const { return QString::fromLatin1(m_edit); }

    virtual void draw() = 0;
    virtual bool canHaveFocus() const { return false; }
    virtual bool handleKey(DisplayInterface::Keys) { return false; }

protected:
    DisplayInterface *display() const;
    // Puts text into the edit buffer (at most the control's width, at most 20 characters).
    void fillEditBuffer(const QString &text);

    DisplayMenu *m_menu;
    bool m_focus = false;
    bool m_editable;
    bool m_editMode = false;
    char m_edit[21];
    int m_cursor = 0;
    int m_x = 0;
    int m_y = 0;
    int m_width = 1;
    int m_height = 1;
};

class MenuControlNumber : public MenuControl
{
    Q_OBJECT

public:
    MenuControlNumber(DisplayMenu *menu, bool editable, int value, int minimum, int maximum);
    int value() const { return m_value; }
    void setValue(int value) { m_value = value; }
    void setRange(int minimum, int maximum)
    {
        m_minimum = minimum;
        m_maximum = maximum;
    }
    bool canHaveFocus() const override { return true; }
    void draw() override;
    bool handleKey(DisplayInterface::Keys key) override;

signals:
    void valueChanged();

private:
    // Reads the buffer, clamps it and writes it back right-aligned (the cursor stays).
    void normalizeBuffer();
    QString rightAligned(int value) const;

    int m_value;
    int m_minimum;
    int m_maximum;
};

class MenuControlTextSelect : public MenuControl
{
    Q_OBJECT

public:
    MenuControlTextSelect(DisplayMenu *menu, bool editable, const QStringList &choices, const QString &value);
    QString value() const { return m_value; }
    void setValue(const QString &value) { m_value = value; }
    void setChoices(const QStringList &choices) { m_choices = choices; }
    QString getPreviousChoice() const;
    QString getNextChoice() const;
    bool canHaveFocus() const override { return true; }
    void draw() override;
    bool handleKey(DisplayInterface::Keys key) override;

signals:
    void valueChanged();

private:
    QString rightAligned(const QString &text) const;

    QString m_value;
    QStringList m_choices;
};

class MenuControlGraph : public MenuControl
{
    Q_OBJECT

public:
    static constexpr int MaxPoints = 141;

    explicit MenuControlGraph(DisplayMenu *menu);
    void addPoint(int low, int high);
    void setMinDelta(int span) { m_minDelta = span; }
    void forceUpdate() { m_redraw = true; }
    void draw() override;

    // The scale of the last draw (for tests).
    int scaleLow() const { return m_scaleLow; }
    int scaleHigh() const { return m_scaleHigh; }
    // The low and high ends of the scale for the current points.
    void computeScale(int *low, int *high) const;

private:
    int m_points[MaxPoints][2];
    int m_minDelta = 1;
    bool m_redraw = true;
    int m_scaleLow = 0;
    int m_scaleHigh = 0;
};
