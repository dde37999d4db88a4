// The display-set editor: which mnemonics the graphs show, grouped by scale group, the twelve
// role colours, antialiasing and the opacity of unselected groups; it opens the scale-group
// and mnemonic forms, reverts, and loads and saves ".deds" files. It edits its own copy of
// the display set and announces every change; the host passes the copy to its graphs.
#pragma once

#include "DEPlotSettings.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

class DEDataSource;
class QCheckBox;
class QLineEdit;
class QTableWidget;
class QTableWidgetItem;
class QTreeWidget;
class QTreeWidgetItem;
class wgtColorChooser;

class wgtDESelectMnemonics : public QWidget
{
    Q_OBJECT
public:
    // Item data in column 0 beside the colour.
    enum ItemRole { KeyRole = Qt::UserRole, KindRole = Qt::UserRole + 1 };
    enum ItemKind { MnemonicItem = 0, ScaleGroupItem = 1 };

    wgtDESelectMnemonics(DEDataSource *source, const DEPlotSettings &settings,
                         const QStringList &shownMnemonics, QWidget *parent = nullptr);

    // The working set, which the host reads after each plotSettingsChanged().
    const DEPlotSettings &plotSettings() const { return m_working; }
    const QStringList &shownMnemonics() const { return m_shown; }

    // The main window's application data folder; without one, the platform's.
    static QString applicationDataFolder();
    // "<application data folder>/DisplaySets", where saved display sets live.
    static QString displaySetsFolder();
    // A saved set's name: the file name cut before its first ".deds".
    static QString displaySetName(const QString &path);

signals:
    void closed();
    void plotSettingsChanged();
    void mnemonicsListChanged(QStringList mnemonics);
    void displaySetSaved(QString setName, QString filename);
    void requestScaleGroupDataRange(QString scaleGroupName);

public slots:
    void handleScaleGroupDataRange(QString scaleGroupName, double minimum, double maximum, double minDelta);
    void handleMnemonicPlotSettingsChanged(DEMnemonicPlotSettings mps);
    void handleScaleGroupChanged(DEScaleGroup sg);
    void on_tableAvailable_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void on_tableShowing_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void on_btnRevert_clicked();
    void on_btnClose_clicked();
    void on_btnLoadSet_clicked();
    void on_btnSaveSet_clicked();
    void on_btnConfigure_clicked();
    void on_chkAntialiasing_clicked();
    void on_txtOtherAlpha_returnPressed();
    void on_txtOtherAlpha_editingFinished();
    void on_txtOtherAlphaSquares_returnPressed();
    void on_txtOtherAlphaSquares_editingFinished();
    void on_tableColors_currentItemChanged(QTableWidgetItem *current, QTableWidgetItem *previous);
    void colorChanged(QColor color);
    void on_btnItemAdd_clicked();
    void on_btnItemRemove_clicked();
    void on_btnItemAddAll_clicked();
    void on_btnItemRemoveAll_clicked();

private:
    QTreeWidgetItem *makeScaleGroupItem(const DEScaleGroup &group);
    QTreeWidgetItem *makeMnemonicItem(const QString &mnemonic, const QString &text);
    void refreshLists();
    void removeEmptyGroupItems(QTreeWidget *tree);
    void updateActiveFlags();
    QTreeWidgetItem *findOrAddGroupItem(QTreeWidget *tree, const QString &mnemonic);
    void moveItem(QTreeWidgetItem *item, bool toSelected);
    void takeAlpha(QLineEdit *field, bool lines);
    void showAll(const QStringList &shown);
    QString description(const QString &mnemonic) const;

    QPointer<DEDataSource> m_source;
    DEPlotSettings m_working;
    DEPlotSettings m_initial;
    QStringList m_allMnemonics;
    QStringList m_shown;
    QStringList m_initialShown;
    int m_updating = 0;
    QTreeWidgetItem *m_keptGroupItem = nullptr;

    QCheckBox *m_chkAntialiasing = nullptr;
    QLineEdit *m_txtOtherAlpha = nullptr;
    QLineEdit *m_txtOtherAlphaSquares = nullptr;
    QTableWidget *m_tableColors = nullptr;
    wgtColorChooser *m_chooser = nullptr;
    QTreeWidget *m_tableAvailable = nullptr;
    QTreeWidget *m_tableShowing = nullptr;
};
