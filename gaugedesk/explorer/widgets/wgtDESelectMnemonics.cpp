/*
 * Edits a working display set, m_working, and a list of shown names, m_shown. A single move
 * patches the two trees in place, while loads, reverts, sub-form edits and the add-all and
 * remove-all buttons rebuild them through refreshLists(). A group's active flag follows from
 * m_shown, so updateActiveFlags() has to run after a move changes that list and before the signals
 * go out. plotSettingsChanged() carries no settings; its receivers read the working set. While
 * m_updating is above zero, the slots that check it ignore widget changes, because the form is
 * making them itself.
 */
#include "wgtDESelectMnemonics.h"

#include "DEDataSource.h"
#include "DEDisplaySetChoices.h"
#include "DeskHost.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtColorChooser.h"
#include "wgtDEMnemonicConfig.h"
#include "wgtDEScaleGroupConfig.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <cmath>

namespace
{
const QString DisplaySetFilter = QStringLiteral("Data Explorer display set files (*.deds)");

QPushButton *button(const char *name, const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QLabel *label(const char *name, const QString &text, QWidget *parent, bool centred = false)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    if (centred)
        l->setAlignment(Qt::AlignCenter);
    return l;
}

QTreeWidget *tree(const char *name, const QString &second, QWidget *parent)
{
    auto *t = new QTreeWidget(parent);
    t->setObjectName(QLatin1String(name));
    t->setColumnCount(2);
    t->setHeaderLabels({QObject::tr("Color"), second});
    t->setAlternatingRowColors(true);
    t->setUniformRowHeights(true);
    t->setSortingEnabled(false);
    t->header()->setDefaultSectionSize(60);
    t->header()->setMinimumSectionSize(60);
    return t;
}

// One decimal is kept: alpha 255 gives "100.0", 128 gives "50.2" and 63 gives "24.7".
QString alphaText(int alpha)
{
    return QString::number(alpha * 100.0 / 255.0, 'f', 1);
}

// A typed percentage as an alpha: text that is no number counts as 0; truncated, then held
// to 0..255.
int typedAlpha(const QString &text)
{
    bool ok = false;
    double percent = text.trimmed().toDouble(&ok);
    if (!ok || std::isnan(percent))
        percent = 0;
    // "25" gives 63.75 and so 63, "-5" gives 0 and "150" gives 255.
    return int(qBound(0.0, percent / 100.0 * 255.0, 255.0));
}

void setSwatch(QTreeWidgetItem *item, const QColor &colour)
{
    item->setBackground(0, colour);
    item->setForeground(0, colour);
}
} // namespace

// The list of all mnemonics is taken from the source once, so the add-all button works with the
// names known when the form opened; a null source gives an empty list. m_initial and
// m_initialShown keep the state to which Revert returns.
wgtDESelectMnemonics::wgtDESelectMnemonics(DEDataSource *source, const DEPlotSettings &settings,
                                           const QStringList &shownMnemonics, QWidget *parent)
    : QWidget(parent), m_source(source), m_working(settings), m_initial(settings),
      m_allMnemonics(source ? source->mnemonicNames() : QStringList()), m_shown(shownMnemonics),
      m_initialShown(shownMnemonics)
{
    setObjectName(QStringLiteral("wgtDESelectMnemonics"));
    setWindowTitle(tr("Form"));
    resize(980, 450);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    QPushButton *btnRevert = button("btnRevert", tr("Revert"), this);
    QPushButton *btnLoadSet = button("btnLoadSet", tr("Load\ndisplay set"), this);
    QPushButton *btnSaveSet = button("btnSaveSet", tr("Save\ndisplay set"), this);
    QPushButton *btnClose = button("btnClose", tr("Close"), this);
    for (QPushButton *b : {btnRevert, btnLoadSet, btnSaveSet, btnClose})
        buttons->addWidget(b);
    layout->addLayout(buttons);

    auto *options = new QGroupBox(tr("Display options"), this);
    options->setObjectName(QStringLiteral("grpDisplayOptions"));
    options->setMinimumHeight(200);
    auto *optionsLayout = new QVBoxLayout(options);
    optionsLayout->setSpacing(4);
    optionsLayout->setContentsMargins(6, 6, 6, 6);
    auto *antialiasRow = new QHBoxLayout;
    m_chkAntialiasing = new QCheckBox(tr("Use antialiasing"), options);
    m_chkAntialiasing->setObjectName(QStringLiteral("chkAntialiasing"));
    antialiasRow->addWidget(m_chkAntialiasing);
    antialiasRow->addItem(new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    optionsLayout->addLayout(antialiasRow);
    optionsLayout->addWidget(label("label", tr("Opacity of de-selected scale groups"), options, true));
    auto *alphaRow = new QHBoxLayout;
    m_txtOtherAlpha = new QLineEdit(QStringLiteral("25"), options);
    m_txtOtherAlpha->setObjectName(QStringLiteral("txtOtherAlpha"));
    m_txtOtherAlphaSquares = new QLineEdit(QStringLiteral("60"), options);
    m_txtOtherAlphaSquares->setObjectName(QStringLiteral("txtOtherAlphaSquares"));
    for (QLineEdit *field : {m_txtOtherAlpha, m_txtOtherAlphaSquares})
        field->setMaximumWidth(70);
    alphaRow->addWidget(label("label_2", tr("Lines"), options));
    alphaRow->addWidget(m_txtOtherAlpha);
    alphaRow->addWidget(label("label_4", QStringLiteral("%"), options));
    alphaRow->addItem(new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    alphaRow->addWidget(label("label_3", tr("Scale group foreground"), options));
    alphaRow->addWidget(m_txtOtherAlphaSquares);
    alphaRow->addWidget(label("label_5", QStringLiteral("%"), options));
    optionsLayout->addLayout(alphaRow);
    auto *colourRow = new QHBoxLayout;
    // Row number and colour role are the same number: refreshLists() fills row n with role n, and
    // the colour slots use the current row as the role.
    m_tableColors = new QTableWidget(DEColorRole::Count, 2, options);
    m_tableColors->setObjectName(QStringLiteral("tableColors"));
    m_tableColors->setHorizontalHeaderLabels({tr("Property"), tr("Color")});
    m_tableColors->setAlternatingRowColors(true);
    m_tableColors->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableColors->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableColors->setShowGrid(true);
    m_tableColors->setGridStyle(Qt::SolidLine);
    m_tableColors->horizontalHeader()->setStretchLastSection(true);
    m_tableColors->verticalHeader()->setVisible(false);
    m_tableColors->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_chooser = new wgtColorChooser(options);
    m_chooser->setObjectName(QStringLiteral("widgetColorChooser"));
    colourRow->addWidget(m_tableColors, 500);
    colourRow->addWidget(m_chooser, 500);
    optionsLayout->addLayout(colourRow, 1);
    layout->addWidget(options);

    auto *grid = new QGridLayout;
    grid->setSpacing(4);
    grid->addWidget(label("lblAvailable", tr("Available"), this, true), 1, 0);
    grid->addWidget(label("lblShowing", tr("Selected"), this, true), 1, 2);
    m_tableAvailable = tree("tableAvailable", tr("Mnemonics"), this);
    m_tableShowing = tree("tableShowing", tr("Scale group / mnemonic"), this);
    grid->addWidget(m_tableAvailable, 2, 0);
    auto *moveColumn = new QVBoxLayout;
    QPushButton *btnItemAdd = button("btnItemAdd", QStringLiteral(">"), this);
    QPushButton *btnItemRemove = button("btnItemRemove", QStringLiteral("<"), this);
    QPushButton *btnItemAddAll = button("btnItemAddAll", QStringLiteral(">>"), this);
    QPushButton *btnItemRemoveAll = button("btnItemRemoveAll", QStringLiteral("<<"), this);
    for (QPushButton *b : {btnItemAdd, btnItemRemove, btnItemAddAll, btnItemRemoveAll})
        moveColumn->addWidget(b);
    moveColumn->addItem(new QSpacerItem(10, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    grid->addLayout(moveColumn, 2, 1);
    grid->addWidget(m_tableShowing, 2, 2);
    auto *configureColumn = new QVBoxLayout;
    QPushButton *btnConfigure = button("btnConfigure", tr("Configure"), this);
    btnConfigure->setMinimumHeight(50);
    configureColumn->addWidget(btnConfigure);
    configureColumn->addItem(new QSpacerItem(10, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    grid->addLayout(configureColumn, 2, 3);
    grid->setRowStretch(2, 1);
    layout->addLayout(grid, 1);

    QWidget *order[] = {btnRevert,
                        btnLoadSet,
                        btnSaveSet,
                        btnClose,
                        m_chkAntialiasing,
                        m_txtOtherAlpha,
                        m_txtOtherAlphaSquares,
                        m_tableColors,
                        m_tableAvailable,
                        btnItemAdd,
                        btnItemRemove,
                        btnItemAddAll,
                        btnItemRemoveAll,
                        m_tableShowing,
                        btnConfigure};
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Slots named like on_btnClose_clicked() are matched with child widgets by object name, so
    // this has to come after the widgets are made and named. colorChanged() does not follow that
    // pattern and is connected by hand.
    QMetaObject::connectSlotsByName(this);
    connect(m_chooser, &wgtColorChooser::colorChanged, this, &wgtDESelectMnemonics::colorChanged);
    for (QTreeWidget *t : {m_tableAvailable, m_tableShowing}) {
        t->header()->setSectionResizeMode(0, QHeaderView::Fixed);
        t->setColumnWidth(0, 60);
    }
    refreshLists();
}

QString wgtDESelectMnemonics::applicationDataFolder()
{
    const QString applicationData = deskHost() ? deskHost()->applicationDataLocation() : QString();
    return applicationData.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                     : applicationData;
}

QString wgtDESelectMnemonics::displaySetsFolder()
{
    return DEDisplaySetChoices::folder(applicationDataFolder());
}

// "/sets/Night.deds" is cut to "/sets/Night" and then to "Night". Without ".deds" indexOf() gives
// -1 and left(-1) keeps the whole text; without a slash lastIndexOf() gives -1, so mid() starts at
// 0.
QString wgtDESelectMnemonics::displaySetName(const QString &path)
{
    QString name = path.left(path.indexOf(QLatin1String(".deds")));
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

// The source may be destroyed before the form, which leaves m_source null and the text empty. An
// info whose name differs from the one asked for counts as not found.
QString wgtDESelectMnemonics::description(const QString &mnemonic) const
{
    if (!m_source)
        return QString();
    const DEMnemonicInfo &info = m_source->mnemonicInfo(mnemonic);
    return info.name == mnemonic ? info.description : QString();
}

// A group with automatic colour borrows the colour of its first member. White remains when the
// group has no members or when the working set holds no settings for that first one.
QTreeWidgetItem *wgtDESelectMnemonics::makeScaleGroupItem(const DEScaleGroup &group)
{
    QColor colour = group.color();
    if (group.autoColor()) {
        colour = Qt::white;
        if (!group.mnemonics().isEmpty())
            for (const DEMnemonicPlotSettings &mps : m_working.mnemonicPlotSettings())
                if (mps.mnemonic() == group.mnemonics().first()) {
                    colour = mps.color();
                    break;
                }
    }
    auto *item = new QTreeWidgetItem;
    item->setText(1, group.name());
    setSwatch(item, colour);
    item->setData(0, KeyRole, group.name());
    item->setData(0, KindRole, int(ScaleGroupItem));
    return item;
}

// The visible text can be a description or empty, so the mnemonic itself goes into KeyRole, and
// later look-ups go by that.
QTreeWidgetItem *wgtDESelectMnemonics::makeMnemonicItem(const QString &mnemonic, const QString &text)
{
    auto *item = new QTreeWidgetItem;
    item->setText(1, text);
    setSwatch(item, m_working.mnemonicPlotSettingsFor(mnemonic).color());
    item->setData(0, KeyRole, mnemonic);
    item->setData(0, KindRole, int(MnemonicItem));
    return item;
}

// Rebuilds both trees, the colour table and the option fields from m_working and m_shown. The
// active flags have to agree with m_shown beforehand, since a shown member gets its item under a
// group that is active. Item pointers taken before the call are invalid afterwards.
void wgtDESelectMnemonics::refreshLists()
{
    // setCurrentCell() below fires currentItemChanged, and its slot would send
    // plotSettingsChanged() for a mere refresh if the count were not raised.
    ++m_updating;
    m_tableAvailable->clear();
    m_tableShowing->clear();
    const QList<DEScaleGroup> groups = m_working.scaleGroups();
    for (const DEScaleGroup &group : groups) {
        QTreeWidgetItem *available = makeScaleGroupItem(group);
        m_tableAvailable->addTopLevelItem(available);
        QTreeWidgetItem *selected = nullptr;
        if (group.active()) {
            selected = makeScaleGroupItem(group);
            m_tableShowing->addTopLevelItem(selected);
        }
        for (const QString &member : group.mnemonics()) {
            const bool shown = m_shown.contains(member);
            if (shown && selected)
                selected->addChild(makeMnemonicItem(member, description(member)));
            else if (!shown)
                available->addChild(makeMnemonicItem(member, description(member)));
        }
    }
    // The loop above adds a group to the available tree even when its members are all shown, so
    // groups that ended up without children are dropped here.
    removeEmptyGroupItems(m_tableAvailable);
    removeEmptyGroupItems(m_tableShowing);
    for (QTreeWidget *t : {m_tableAvailable, m_tableShowing}) {
        t->expandAll();
        t->sortItems(1, Qt::AscendingOrder);
    }

    for (int role = 0; role < DEColorRole::Count; ++role) {
        m_tableColors->setItem(role, 0, new QTableWidgetItem(DEPlotSettings::colorRoleName(role)));
        auto *swatch = new QTableWidgetItem;
        swatch->setBackground(m_working.color(role));
        m_tableColors->setItem(role, 1, swatch);
    }
    m_tableColors->resizeColumnsToContents();
    m_tableColors->setColumnWidth(1, 50);
    m_tableColors->setCurrentCell(0, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_chooser->setColor(m_working.color(0));

    m_chkAntialiasing->setChecked(m_working.antialias());
    m_txtOtherAlpha->setText(alphaText(m_working.linesAlpha()));
    m_txtOtherAlphaSquares->setText(alphaText(m_working.colorSquaresAlpha()));
    --m_updating;
}

// Goes from the last row to the first, so taking one out does not shift the rows still to be
// looked at.
void wgtDESelectMnemonics::removeEmptyGroupItems(QTreeWidget *tree)
{
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *item = tree->topLevelItem(i);
        // m_keptGroupItem is the group whose children moveItem() is still moving; it is spared
        // although its last child may just have left.
        if (item->childCount() == 0 && item != m_keptGroupItem)
            delete tree->takeTopLevelItem(i);
    }
}

// A group is active when at least one of its members is in m_shown; a group with no members
// becomes inactive. The loop works on references, so the flags change in m_working itself.
void wgtDESelectMnemonics::updateActiveFlags()
{
    for (DEScaleGroup &group : m_working.scaleGroups()) {
        bool active = false;
        for (const QString &member : group.mnemonics())
            active = active || m_shown.contains(member);
        group.setActive(active);
    }
}

// The first group in the working set that contains the mnemonic decides, so a name listed in two
// groups goes under the earlier one. Kind and name are both compared because a mnemonic's key
// could equal a group's name. Null means that no group lists the mnemonic.
QTreeWidgetItem *wgtDESelectMnemonics::findOrAddGroupItem(QTreeWidget *tree, const QString &mnemonic)
{
    for (const DEScaleGroup &group : m_working.scaleGroups()) {
        if (!group.mnemonics().contains(mnemonic))
            continue;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = tree->topLevelItem(i);
            if (item->data(0, KindRole).toInt() >= ScaleGroupItem &&
                item->data(0, KeyRole).toString() == group.name())
                return item;
        }
        QTreeWidgetItem *item = makeScaleGroupItem(group);
        tree->addTopLevelItem(item);
        // Asked for when the group enters the selected tree, not for further members of a group
        // already there. The answer comes back through handleScaleGroupDataRange().
        if (tree == m_tableShowing)
            emit requestScaleGroupDataRange(group.name());
        return item;
    }
    return nullptr;
}

// Moves one mnemonic directly, or a group by calling itself for its children. The item passed in
// may be deleted on the way, so callers must not use it afterwards. Signals go out per mnemonic: a
// group with three members sends both of them three times.
void wgtDESelectMnemonics::moveItem(QTreeWidgetItem *item, bool toSelected)
{
    QTreeWidget *from = toSelected ? m_tableAvailable : m_tableShowing;
    QTreeWidget *to = toSelected ? m_tableShowing : m_tableAvailable;
    if (item->data(0, KindRole).toInt() >= ScaleGroupItem) {
        // Every child moves on its own; the group item stays until the last has gone.
        m_keptGroupItem = item;
        while (item->childCount() > 0) {
            // The count has to fall with each pass, as 3, 2, 1, 0; a pass that takes no child away
            // ends the loop instead of repeating it for ever.
            const int before = item->childCount();
            moveItem(item->child(0), toSelected);
            if (item->childCount() == before)
                break;
        }
        m_keptGroupItem = nullptr;
        removeEmptyGroupItems(from);
        return;
    }
    // Both values are copied out first because the item is deleted before its counterpart in the
    // other tree is made. Deleting a tree item also takes it out of its parent.
    const QString key = item->data(0, KeyRole).toString();
    const QString text = item->text(1);
    delete item;
    removeEmptyGroupItems(from);

    QTreeWidgetItem *moved = makeMnemonicItem(key, text);
    if (QTreeWidgetItem *group = findOrAddGroupItem(to, key)) {
        group->addChild(moved);
        group->setExpanded(true);
        to->sortItems(1, Qt::AscendingOrder);
    } else {
        to->addTopLevelItem(moved);
    }
    if (toSelected)
        m_shown.append(key);
    else
        m_shown.removeAll(key);
    updateActiveFlags();
    emit mnemonicsListChanged(m_shown);
    emit plotSettingsChanged();
}

void wgtDESelectMnemonics::on_tableAvailable_itemDoubleClicked(QTreeWidgetItem *item, int)
{
    if (item)
        moveItem(item, true);
}

void wgtDESelectMnemonics::on_tableShowing_itemDoubleClicked(QTreeWidgetItem *item, int)
{
    if (item)
        moveItem(item, false);
}

void wgtDESelectMnemonics::on_btnItemAdd_clicked()
{
    const QList<QTreeWidgetItem *> selected = m_tableAvailable->selectedItems();
    if (!selected.isEmpty())
        moveItem(selected.first(), true);
}

void wgtDESelectMnemonics::on_btnItemRemove_clicked()
{
    const QList<QTreeWidgetItem *> selected = m_tableShowing->selectedItems();
    if (!selected.isEmpty())
        moveItem(selected.first(), false);
}

// Replaces the whole list and rebuilds the trees instead of moving items one by one, so the
// signals go out once. The flags come before refreshLists(), which makes selected-tree items for
// active groups only.
void wgtDESelectMnemonics::showAll(const QStringList &shown)
{
    m_shown = shown;
    updateActiveFlags();
    refreshLists();
    emit mnemonicsListChanged(m_shown);
    emit plotSettingsChanged();
}

void wgtDESelectMnemonics::on_btnItemAddAll_clicked()
{
    showAll(m_allMnemonics);
}

void wgtDESelectMnemonics::on_btnItemRemoveAll_clicked()
{
    showAll(QStringList());
}

void wgtDESelectMnemonics::on_chkAntialiasing_clicked()
{
    if (m_updating)
        return;
    m_working.setAntialias(m_chkAntialiasing->isChecked());
    emit plotSettingsChanged();
}

// setOtherAlphas() takes both values together, so the one not being edited is passed back as it
// stands. The field is rewritten with the value taken: "abc" becomes "0.0" and "150" becomes
// "100.0".
void wgtDESelectMnemonics::takeAlpha(QLineEdit *field, bool lines)
{
    if (m_updating)
        return;
    const int alpha = typedAlpha(field->text());
    if (lines)
        m_working.setOtherAlphas(alpha, m_working.colorSquaresAlpha());
    else
        m_working.setOtherAlphas(m_working.linesAlpha(), alpha);
    ++m_updating;
    field->setText(alphaText(alpha));
    --m_updating;
    emit plotSettingsChanged();
}

void wgtDESelectMnemonics::on_txtOtherAlpha_returnPressed()
{
    takeAlpha(m_txtOtherAlpha, true);
}

void wgtDESelectMnemonics::on_txtOtherAlpha_editingFinished()
{
    takeAlpha(m_txtOtherAlpha, true);
}

void wgtDESelectMnemonics::on_txtOtherAlphaSquares_returnPressed()
{
    takeAlpha(m_txtOtherAlphaSquares, false);
}

void wgtDESelectMnemonics::on_txtOtherAlphaSquares_editingFinished()
{
    takeAlpha(m_txtOtherAlphaSquares, false);
}

void wgtDESelectMnemonics::on_tableColors_currentItemChanged(QTableWidgetItem *current, QTableWidgetItem *)
{
    if (m_updating)
        return;
    // current is null when the table has no current item, and row() is -1 for an item outside the
    // table; both fall back to role 0.
    const int row = current ? current->row() : 0;
    m_chooser->setColor(m_working.color(row < 0 ? 0 : row));
    emit plotSettingsChanged();
}

// Without a current item there is no role to write the colour to. The swatch is repainted in place
// because refreshLists() would move the current row back to 0 while the user is still picking.
void wgtDESelectMnemonics::colorChanged(QColor color)
{
    if (!m_tableColors->currentItem())
        return;
    const int row = m_tableColors->currentRow();
    m_working.setColor(row, color);
    if (QTableWidgetItem *swatch = m_tableColors->item(row, 1))
        swatch->setBackground(color);
    emit plotSettingsChanged();
}

// An edit made in the opened form returns through a slot that calls refreshLists(), which deletes
// the tree items while the dialog is open. Key, title and text are therefore read before run(),
// and item must not be used after it.
void wgtDESelectMnemonics::on_btnConfigure_clicked()
{
    const QList<QTreeWidgetItem *> selected = m_tableShowing->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem *item = selected.first();
    const QString key = item->data(0, KeyRole).toString();
    QWidget *form = nullptr;
    QString title;
    if (item->data(0, KindRole).toInt() >= ScaleGroupItem) {
        auto *config = new wgtDEScaleGroupConfig(m_working.scaleGroupNamed(key), this);
        connect(config, &wgtDEScaleGroupConfig::scaleGroupChanged, this,
                &wgtDESelectMnemonics::handleScaleGroupChanged);
        form = config;
        title = tr("Scale Group Configuration");
    } else {
        auto *config = new wgtDEMnemonicConfig(m_working.mnemonicPlotSettingsFor(key), item->text(1), this);
        connect(config, &wgtDEMnemonicConfig::mnemonicPlotSettingsChanged, this,
                &wgtDESelectMnemonics::handleMnemonicPlotSettingsChanged);
        form = config;
        title = tr("Mnemonic Configuration");
    }
    // The guard turns null if the form has already been deleted along with a parent, and deleting
    // null does nothing; otherwise the form is freed here.
    QPointer<QWidget> guard(form);
    WidgetDialog::run(this, title, form, 400, 450);
    delete guard.data();
}

void wgtDESelectMnemonics::handleScaleGroupChanged(DEScaleGroup sg)
{
    m_working.updateScaleGroup(sg);
    refreshLists();
    emit plotSettingsChanged();
    emit mnemonicsListChanged(m_shown);
}

// One mnemonic's colour can show in two places, its own swatch and that of a group with automatic
// colour whose first member it is, so the trees are rebuilt as a whole.
void wgtDESelectMnemonics::handleMnemonicPlotSettingsChanged(DEMnemonicPlotSettings mps)
{
    m_working.updateMnemonicPlotSettings(mps);
    refreshLists();
    emit plotSettingsChanged();
    emit mnemonicsListChanged(m_shown);
}

// Writes the range into the working set without a signal; a group form opened later starts from
// it. A name that matches no group is ignored.
void wgtDESelectMnemonics::handleScaleGroupDataRange(QString scaleGroupName, double minimum, double maximum,
                                                     double minDelta)
{
    for (DEScaleGroup &group : m_working.scaleGroups()) {
        if (group.name() == scaleGroupName) {
            group.setMin(minimum);
            group.setMax(maximum);
            group.setMinDelta(minDelta);
            return;
        }
    }
}

// Returns to the state the form was constructed with. Loading or saving a set does not move that
// point, so a load can be undone too.
void wgtDESelectMnemonics::on_btnRevert_clicked()
{
    m_working = m_initial;
    m_shown = m_initialShown;
    refreshLists();
    emit plotSettingsChanged();
    emit mnemonicsListChanged(m_shown);
}

void wgtDESelectMnemonics::on_btnClose_clicked()
{
    emit closed();
    close();
}

void wgtDESelectMnemonics::on_btnLoadSet_clicked()
{
    const QString folder = displaySetsFolder();
    QDir().mkpath(folder);
    const QString path =
        UserPrompt::openFileName(this, tr("Load Display Set File"), folder, DisplaySetFilter);
    if (path.isEmpty())
        return;
    // Loading goes into a separate object, so a file that fails to load leaves the working set,
    // the trees and the graphs as they were.
    DEPlotSettings loaded;
    if (!loaded.load(path, false)) {
        qDebug("wgtDESelectMnemonics: %s", qPrintable(loaded.lastError()));
        UserPrompt::critical(this, tr("Load Failed"), tr("Failed to load the display set!"));
        return;
    }
    m_working = loaded;
    m_shown = DEDisplaySetChoices::activeMembers(m_working);
    refreshLists();
    emit plotSettingsChanged();
    emit mnemonicsListChanged(m_shown);
}

void wgtDESelectMnemonics::on_btnSaveSet_clicked()
{
    const QString folder = displaySetsFolder();
    QDir().mkpath(folder);
    const QString path =
        UserPrompt::saveFileName(this, tr("Save Display Set File"), folder, DisplaySetFilter);
    if (path.isEmpty())
        return;
    if (!m_working.save(path, false)) {
        qDebug("wgtDESelectMnemonics: %s", qPrintable(m_working.lastError()));
        UserPrompt::critical(this, tr("Save Failed"), tr("Failed to save the display set!"));
        return;
    }
    // Sent after a successful save, so that wgtOnlineDataExplorer can enter the set in its list
    // and select it.
    emit displaySetSaved(displaySetName(path), path);
}
