// The settings a slave type declares, as a grid of label, value field and unit: values only
// (a slave's settings) or with the buttons that edit the definition (a slave type's).
#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtWidgets/QWidget>

class DynamicSettingsManager;
class QLineEdit;
class QPushButton;

class wgtDynamicSettings : public QWidget
{
    Q_OBJECT
public:
    explicit wgtDynamicSettings(QWidget *parent = nullptr);
    ~wgtDynamicSettings() override;

    // Definition mode: set before setSettings.
    bool editable = false;

    void setSettings(const QString &definition, const QByteArray &values, bool spacer);
    QString definition() const;
    QByteArray values() const;
    // Takes the typed values into the settings; false with the lines of the unreadable ones.
    bool applyValues(QString &error);
    int settingCount() const;
    // The value field of the index-th setting; none past the end.
    QLineEdit *valueField(int index) const;

public slots:
    void buttonPushed();

private:
    enum Action { MoveUp, MoveDown, Edit, Remove, Add };
    struct ButtonAction {
        Action action;
        int index;
    };
    void rebuild();
    void clearRows();
    QPushButton *addButton(const QString &text, Action action, int index, int row, int column);
    // The definition line of the index-th setting (the grid leaves unparsed lines out).
    int lineOfSetting(int index) const;
    // Runs the setting form on a line; the line it leaves (empty when cancelled).
    QString runSettingForm(const QString &line);

    DynamicSettingsManager *m_manager = nullptr;
    bool m_spacer = false;
    QHash<QPushButton *, ButtonAction> m_buttons;
    QList<QLineEdit *> m_edits; // one per setting, in order
    QList<QWidget *> m_rowWidgets;
};
