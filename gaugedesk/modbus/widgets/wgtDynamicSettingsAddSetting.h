// Creates or edits one setting definition line: name, label, units, value type, storage,
// script functions and default value.
#pragma once

#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class wgtDynamicSettingsAddSetting : public QWidget
{
    Q_OBJECT
public:
    wgtDynamicSettingsAddSetting(const QString &definitionLine, const QStringList &namesInUse,
                                 QWidget *parent = nullptr);

    // The line being edited; after the form closes the new line, or empty when cancelled.
    QString definitionLine;

signals:
    void closed();

public slots:
    QString typeText(int index);
    QString typeText();
    void on_cmbUnits_currentIndexChanged(int index);
    void on_btnSave_clicked();
    void on_btnCancel_clicked();
    void on_txtScriptGetFunction_textChanged(const QString &text);
    void on_txtScriptSetFunction_textChanged(const QString &text);
    void on_txtName_textChanged(const QString &text);
    void on_chkAutoGet_stateChanged(int state);
    void on_chkAutoSet_stateChanged(int state);
    void on_cmbSource_currentIndexChanged(int index);

private:
    void fail(const QString &title, const QString &text);

    QStringList m_namesInUse;
    QLineEdit *m_name;
    QLineEdit *m_label;
    QComboBox *m_units;
    QComboBox *m_valueType;
    QComboBox *m_source;
    QLineEdit *m_getFunction;
    QLineEdit *m_setFunction;
    QLineEdit *m_default;
    QCheckBox *m_autoGet;
    QCheckBox *m_autoSet;
    QLabel *m_unitsText;
    QLabel *m_getPrototype;
    QLabel *m_setPrototype;
    QLabel *m_getLabel;
    QLabel *m_setLabel;
};
