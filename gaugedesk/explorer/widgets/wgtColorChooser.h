// A small colour editor: fifteen named colours and "Custom", sliders and fields for red,
// green and blue, and a sample patch. Every change, also one set by the host, is announced.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

class QComboBox;
class QLineEdit;
class QSlider;

class wgtColorChooser : public QWidget
{
    Q_OBJECT
public:
    explicit wgtColorChooser(QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    // The named colour of an index (1..14; blue otherwise), and the first index 0..14 whose
    // colour equals the colour, alpha included (15, "Custom", when none does).
    static QColor colorForIndex(int index);
    static int indexForColor(const QColor &color);

signals:
    void colorChanged(QColor color);

public slots:
    void on_hslRed_valueChanged(int value);
    void on_hslGreen_valueChanged(int value);
    void on_hslBlue_valueChanged(int value);
    void on_txtRed_returnPressed();
    void on_txtGreen_returnPressed();
    void on_txtBlue_returnPressed();
    void on_txtRed_editingFinished();
    void on_txtGreen_editingFinished();
    void on_txtBlue_editingFinished();
    void on_cmbColor_currentIndexChanged(int index);

private:
    enum Component { Red, Green, Blue };
    void setComponent(Component component, int value);
    void takeField(Component component);
    void updateControls();

    QComboBox *m_cmbColor = nullptr;
    QWidget *m_sample = nullptr;
    QSlider *m_sliders[3] = {};
    QLineEdit *m_fields[3] = {};
    QColor m_color = Qt::blue;
    int m_updating = 0;
};
