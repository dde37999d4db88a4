// The shell console's font: a monospaced family and a point size, for as long as the window.
#pragma once

#include <QtWidgets/QDialog>

class QComboBox;
class QDialogButtonBox;
class QFontComboBox;
class SCADAConnection;

class dlgShellOptions : public QDialog
{
    Q_OBJECT
public:
    dlgShellOptions(SCADAConnection *connection, const QString &fontName, int pointSize, QWidget *parent);

    QString fontName() const { return m_fontName; }
    int pointSize() const { return m_pointSize; }

    QFontComboBox *fontComboBox() const { return m_fontComboBox; }
    QComboBox *pointSizeBox() const { return m_cmbPointSize; }

public slots:
    void on_fontComboBox_activated(const QString &family);
    void on_cmbPointSize_activated(const QString &size);

private:
    QFontComboBox *m_fontComboBox;
    QComboBox *m_cmbPointSize;
    QDialogButtonBox *m_buttonBox;
    QString m_fontName;
    int m_pointSize;
};
