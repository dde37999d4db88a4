/*
 * Shows one job's data as a small overview graph above a main graph with a legend, and lets the
 * user switch, edit and delete display sets. Each graph has its own data source, and the page
 * ignores display-set choices until both sources have reported and complete() fills the box. From
 * then on a choice there pushes plot settings and mnemonics to both graphs and the legend. Time
 * ranges travel from graph to scroll bar and back, and clicks on a mnemonic or scale group are
 * passed on to all three views. setJob() must come before initialize(), which reads what it
 * stored.
 */
#include "wgtDataExplorer.h"

#include "ButtonStyles.h"
#include "DEDataSourceJobSet.h"
#include "DEDisplaySetChoices.h"
#include "DEJobSetThumbnailView.h"
#include "DEJobSetView.h"
#include "DELegendView.h"
#include "DeskHost.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtDESelectMnemonics.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <limits>

namespace
{
// Appends a header item the user cannot choose.
void appendHeader(QComboBox *combo, const QString &text)
{
    // The invalid QVariant marks the row as a header. It turns into an empty key in
    // on_cmbDisplaySet_currentIndexChanged(), which then loads nothing, and on_btnDelete_clicked()
    // uses it to tell a header from a set of the same name.
    combo->addItem(text, QVariant());
    // A combo box uses a QStandardItemModel unless given another model, so the cast holds here.
    // Disabling the item stops the user only; setCurrentIndex() could still land on it.
    if (auto *model = qobject_cast<QStandardItemModel *>(combo->model()))
        model->item(combo->count() - 1)->setEnabled(false);
}

// Sets a scroll bar without its valueChanged reaching the view that drives it.
void setScrollBar(QScrollBar *bar, quint32 sourceStart, quint32 sourceEnd, quint32 viewStart,
                  quint32 viewWidth)
{
    const QSignalBlocker blocker(bar);
    // The sum is done in signed 64 bits because quint32 would wrap when the view is wider than the
    // source. A source of 1000 to 1999 with a view of 100 gives 900, so the last start is 1900; a
    // view of 2000 gives -1000, which is clamped to 0.
    const qint64 span = qint64(sourceEnd) - qint64(sourceStart) - qint64(viewWidth) + 1;
    const qint64 most = std::numeric_limits<int>::max();
    bar->setRange(0, int(std::clamp<qint64>(span, 0, most)));
    bar->setPageStep(int(std::min<qint64>(viewWidth, most)));
    // The value is the offset from the start of the source, not a time. It is set after the range
    // because a scroll bar forces its value into the range it has at that moment.
    bar->setValue(int(std::clamp<qint64>(qint64(viewStart) - qint64(sourceStart), 0, most)));
}
} // namespace

// Builds the whole form in code and wires it, but loads nothing. The object names are part of the
// wiring, since connectSlotsByName() finds the on_... slots through them.
wgtDataExplorer::wgtDataExplorer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtDataExplorer"));
    setWindowTitle(tr("Form"));
    resize(698, 494);
    m_overviewSource = new DEDataSourceJobSet(this, true);
    m_viewSource = new DEDataSourceJobSet(this, false);

    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(6, 6, 6, 6);

    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    m_btnBack = new QPushButton(tr("BACK"), this);
    m_btnBack->setObjectName(QStringLiteral("btnBack"));
    m_btnBack->setMinimumHeight(80);
    m_btnBack->setStyleSheet(ButtonStyles::close());
    m_lblDataViewer = new QLabel(tr("Data Viewer\n\nSN: <serial_number>\nJob: <job_name>"), this);
    m_lblDataViewer->setObjectName(QStringLiteral("lblDataViewer"));
    // Plain text keeps the angle brackets of the placeholder, and whatever the serial number and
    // job name contain, from being read as markup.
    m_lblDataViewer->setTextFormat(Qt::PlainText);
    m_lblDataViewer->setAlignment(Qt::AlignCenter);
    auto *controls = new QVBoxLayout;
    controls->setSpacing(4);
    auto *checks = new QHBoxLayout;
    m_chkShowOverview = new QCheckBox(tr("Show upper overview"), this);
    m_chkShowOverview->setObjectName(QStringLiteral("chkShowOverview"));
    m_chkShowOverview->setChecked(true);
    m_chkShowLegend = new QCheckBox(tr("Show legend"), this);
    m_chkShowLegend->setObjectName(QStringLiteral("chkShowLegend"));
    m_chkShowLegend->setChecked(true);
    checks->addWidget(m_chkShowOverview);
    checks->addWidget(m_chkShowLegend);
    controls->addLayout(checks);
    auto *setRow = new QHBoxLayout;
    auto *lblDisplaySet = new QLabel(tr("Display set"), this);
    lblDisplaySet->setObjectName(QStringLiteral("lblDisplaySet"));
    m_cmbDisplaySet = new QComboBox(this);
    m_cmbDisplaySet->setObjectName(QStringLiteral("cmbDisplaySet"));
    setRow->addWidget(lblDisplaySet, 1);
    // The stretch of 1000 against 1 gives the box nearly all the spare width of the row.
    setRow->addWidget(m_cmbDisplaySet, 1000);
    controls->addLayout(setRow);
    auto *buttonRow = new QHBoxLayout;
    m_btnConfigureMnemonics = new QPushButton(tr("Configure display set"), this);
    m_btnConfigureMnemonics->setObjectName(QStringLiteral("btnConfigureMnemonics"));
    m_btnDelete = new QPushButton(tr("Delete display set"), this);
    m_btnDelete->setObjectName(QStringLiteral("btnDelete"));
    buttonRow->addWidget(m_btnConfigureMnemonics);
    buttonRow->addWidget(m_btnDelete);
    controls->addLayout(buttonRow);
    top->addWidget(m_btnBack, 1);
    top->addWidget(m_lblDataViewer, 1);
    top->addLayout(controls, 2);
    outer->addLayout(top, 1);

    m_wgtOverviewContainer = new QWidget(this);
    m_wgtOverviewContainer->setObjectName(QStringLiteral("wgtOverviewContainer"));
    auto *overviewGrid = new QGridLayout(m_wgtOverviewContainer);
    overviewGrid->setSpacing(0);
    overviewGrid->setContentsMargins(0, 0, 0, 0);
    m_wgtOverview = new DEJobSetThumbnailView(m_wgtOverviewContainer);
    m_wgtOverview->setObjectName(QStringLiteral("wgtOverview"));
    m_wgtOverview->setMinimumHeight(100);
    m_wgtOverview->setStyleSheet(QStringLiteral("background: black"));
    m_hsbOverview = new QScrollBar(Qt::Horizontal, m_wgtOverviewContainer);
    m_hsbOverview->setObjectName(QStringLiteral("hsbOverview"));
    overviewGrid->addWidget(m_wgtOverview, 0, 0);
    overviewGrid->addWidget(m_hsbOverview, 1, 0);
    overviewGrid->setRowStretch(0, 1000);
    overviewGrid->setColumnStretch(0, 1000);
    // Stretches of 1, 500 and 1000 share out the spare height: about a third goes to the overview,
    // two thirds to the main graph and almost nothing to the top row.
    outer->addWidget(m_wgtOverviewContainer, 500);

    m_wgtViewContainer = new QWidget(this);
    m_wgtViewContainer->setObjectName(QStringLiteral("wgtViewContainer"));
    auto *viewGrid = new QGridLayout(m_wgtViewContainer);
    viewGrid->setSpacing(0);
    viewGrid->setContentsMargins(0, 0, 0, 0);
    m_wgtView = new DEJobSetView(m_wgtViewContainer);
    m_wgtView->setObjectName(QStringLiteral("wgtView"));
    m_wgtView->setStyleSheet(QStringLiteral("background: black"));
    m_wgtLegend = new DELegendView(m_wgtViewContainer);
    m_wgtLegend->setObjectName(QStringLiteral("wgtLegend"));
    m_wgtLegend->setMinimumHeight(20);
    m_wgtLegend->setStyleSheet(QStringLiteral("background: black"));
    m_hsbView = new QScrollBar(Qt::Horizontal, m_wgtViewContainer);
    m_hsbView->setObjectName(QStringLiteral("hsbView"));
    viewGrid->addWidget(m_wgtView, 0, 0);
    viewGrid->addWidget(m_wgtLegend, 1, 0);
    viewGrid->addWidget(m_hsbView, 2, 0);
    viewGrid->setRowStretch(0, 1000);
    viewGrid->setColumnStretch(0, 1000);
    outer->addWidget(m_wgtViewContainer, 1000);

    setTabOrder(m_chkShowOverview, m_chkShowLegend);
    setTabOrder(m_chkShowLegend, m_cmbDisplaySet);
    setTabOrder(m_cmbDisplaySet, m_btnConfigureMnemonics);
    setTabOrder(m_btnConfigureMnemonics, m_btnDelete);
    setTabOrder(m_btnDelete, m_btnBack);

    // Connects slots of the form on_name_signal to the child with that object name. It has to run
    // after the children exist and have their names; a renamed widget would lose its slot.
    QMetaObject::connectSlotsByName(this);
    // Scroll bar and graph drive each other: a moved bar shifts the graph, whose
    // viewTimeRangeChanged then sets the bar again. setScrollBar() blocks the bar's signals, which
    // ends the loop there.
    connect(m_hsbView, &QScrollBar::valueChanged, m_wgtView, &DEJobSetView::hsbValueChanged);
    connect(m_wgtView, &DEJobSetView::viewTimeRangeChanged, this, &wgtDataExplorer::viewTimeRangeChanged);
    connect(m_wgtView, &DEJobSetView::updated, m_wgtLegend, qOverload<>(&QWidget::update));
    connect(m_hsbOverview, &QScrollBar::valueChanged, m_wgtOverview, &DEJobSetView::hsbValueChanged);
    connect(m_wgtOverview, &DEJobSetView::viewTimeRangeChanged, this,
            &wgtDataExplorer::overviewTimeRangeChanged);
    // A click in the overview moves only the main graph, which in turn reports its new range and
    // so moves the marked stretch in the overview.
    connect(m_wgtOverview, &DEJobSetView::clicked, m_wgtView, &DEJobSetView::centerOnTime);
    connect(m_wgtLegend, &DELegendView::mnemonicClicked, this, &wgtDataExplorer::handleMnemonicClicked);
    connect(m_wgtView, &DEJobSetView::mnemonicClicked, this, &wgtDataExplorer::handleMnemonicClicked);
    connect(m_wgtView, &DEJobSetView::scaleGroupClicked, this, &wgtDataExplorer::handleScaleGroupClicked);

    // The zero timer delays the load until control is back in the event loop, so the creator can
    // still call setJob() right after construction.
    QTimer::singleShot(0, this, &wgtDataExplorer::initialize);
}

// Null while no editor is open. The member is a QPointer, so it also turns null if the editor is
// destroyed by someone else.
wgtDESelectMnemonics *wgtDataExplorer::editor() const
{
    return m_editor;
}

// Only stores the values and rewrites the label; the sources get folder and dates in initialize(),
// so a later call changes the label without reloading data.
void wgtDataExplorer::setJob(const QString &jobFolder, const QString &serialNumber, const QString &jobName,
                             const QDate &firstDate, const QDate &lastDate)
{
    m_jobFolder = jobFolder;
    m_firstDate = firstDate;
    m_lastDate = lastDate;
    // Both names go into one arg() call, which replaces the markers in a single pass. A serial
    // number that itself contains "%2" is therefore shown as it is.
    m_lblDataViewer->setText(tr("Data Viewer\n\nSN: %1\nJob: %2").arg(serialNumber, jobName));
}

void wgtDataExplorer::initialize()
{
    // The unique connection keeps a second run of this public slot from calling
    // overviewInitialized() twice for one signal.
    connect(m_overviewSource, &DEDataSourceJobSet::initialized, this, &wgtDataExplorer::overviewInitialized,
            Qt::UniqueConnection);
    connect(m_overviewSource, &DEDataSourceJobSet::stateChanged, m_wgtOverview,
            qOverload<>(&QWidget::update));
    connect(m_overviewSource, &DEDataSourceJobSet::stateProgress, m_wgtOverview,
            qOverload<>(&QWidget::update));
    m_overviewSource->initialize(m_jobFolder, m_firstDate, m_lastDate);

    connect(m_viewSource, &DEDataSourceJobSet::initialized, this, &wgtDataExplorer::viewInitialized,
            Qt::UniqueConnection);
    // The graph and the legend both draw from the main source, so both are repainted when its
    // state or progress changes.
    for (QWidget *repainted : {static_cast<QWidget *>(m_wgtView), static_cast<QWidget *>(m_wgtLegend)}) {
        connect(m_viewSource, &DEDataSourceJobSet::stateChanged, repainted, qOverload<>(&QWidget::update));
        connect(m_viewSource, &DEDataSourceJobSet::stateProgress, repainted, qOverload<>(&QWidget::update));
    }
    m_viewSource->initialize(m_jobFolder, m_firstDate, m_lastDate);

    m_wgtOverview->setSource(m_overviewSource);
    m_wgtView->setSource(m_viewSource);
    m_wgtLegend->setSource(m_viewSource, m_wgtView->plotSettings());

    // The box stays disabled until complete() has filled it, since a display set can only be
    // applied once both sources are ready.
    m_cmbDisplaySet->setEnabled(false);
    m_overviewInitialized = false;
    m_viewInitialized = false;
    m_wgtOverview->update();
    m_wgtView->update();
}

// The two sources may finish in either order. Whichever of this slot and viewInitialized() runs
// second finds the other flag set and calls complete(); m_ready keeps that from happening twice.
void wgtDataExplorer::overviewInitialized()
{
    m_overviewInitialized = true;
    if (m_viewInitialized && !m_ready)
        complete();
}

void wgtDataExplorer::viewInitialized()
{
    m_viewInitialized = true;
    if (m_overviewInitialized && !m_ready)
        complete();
}

void wgtDataExplorer::complete()
{
    // Has to be set before the box is filled: on_cmbDisplaySet_currentIndexChanged() returns early
    // while it is false, and the setCurrentIndex() below relies on that slot to build the first
    // display set.
    m_ready = true;
    m_wgtOverview->sourceInitializeComplete();
    m_wgtView->sourceInitializeComplete();
    m_wgtLegend->update();
    m_wgtLegend->setSource(m_viewSource, m_wgtView->plotSettings());
    fillDisplaySets();
    // Row 1 is the default set, here and again after a deletion. Changing what
    // DEDisplaySetChoices::list() puts first changes that default.
    m_cmbDisplaySet->setCurrentIndex(1);
    m_cmbDisplaySet->setEnabled(true);
    m_wgtOverview->update();
    m_wgtView->update();
}

// One place for the translated header, because on_btnDelete_clicked() compares a row's text with
// exactly what appendSavedHeader() wrote.
QString wgtDataExplorer::savedHeaderText() const
{
    return tr(DEDisplaySetChoices::SavedHeader);
}

void wgtDataExplorer::appendSavedHeader()
{
    appendHeader(m_cmbDisplaySet, savedHeaderText());
    m_savedHeaderShown = true;
}

// Refills the box from scratch, so the header flag is reset along with the rows. Standard names
// and headers are translated; names of saved sets are the user's own and stay as they are.
void wgtDataExplorer::fillDisplaySets()
{
    m_cmbDisplaySet->clear();
    m_savedHeaderShown = false;
    for (const DEDisplaySetChoice &choice :
         DEDisplaySetChoices::list(wgtDESelectMnemonics::applicationDataFolder())) {
        if (!choice.header)
            m_cmbDisplaySet->addItem(
                DEDisplaySetChoices::isStandardKey(choice.key) ? tr(qPrintable(choice.text)) : choice.text,
                choice.key);
        else if (choice.text == QLatin1String(DEDisplaySetChoices::SavedHeader))
            appendSavedHeader();
        else
            appendHeader(m_cmbDisplaySet, tr(qPrintable(choice.text)));
    }
}

// The key of the row decides: one starting with a colon is a standard set, the path of an existing
// file is a saved set, and an empty key, as a header has, changes neither graph.
void wgtDataExplorer::on_cmbDisplaySet_currentIndexChanged(int index)
{
    if (!m_ready) {
        m_btnDelete->setEnabled(false);
        return;
    }
    const QString key = m_cmbDisplaySet->itemData(index).toString();
    if (key.startsWith(QLatin1Char(':'))) {
        qint32 mask = 0;
        if (DEDisplaySetChoices::standardMask(key, mask)) {
            m_wgtView->buildDisplaySet(mask);
            m_wgtOverview->buildDisplaySet(mask);
        }
        m_btnDelete->setEnabled(false);
    } else if (!key.isEmpty() && QFileInfo(key).isFile()) {
        m_btnDelete->setEnabled(true);
        // Loaded into a local object first, so a file that fails to load leaves both graphs and
        // the legend with the settings they had.
        DEPlotSettings loaded;
        if (!loaded.load(key, false)) {
            qDebug("wgtDataExplorer: %s", qPrintable(loaded.lastError()));
            UserPrompt::critical(this, tr("Load Failed"), tr("Failed to load the display set!"));
            return;
        }
        const QStringList names = DEDisplaySetChoices::activeMembers(loaded);
        m_wgtView->setPlotSettings(loaded);
        m_wgtOverview->setPlotSettings(loaded);
        m_wgtLegend->setPlotSettings(loaded);
        m_wgtView->mnemonicListChanged(names);
        m_wgtOverview->mnemonicListChanged(names);
    }
    m_wgtLegend->setSource(m_viewSource, m_wgtView->plotSettings());
}

void wgtDataExplorer::on_btnDelete_clicked()
{
    const int index = m_cmbDisplaySet->currentIndex();
    const QString name = m_cmbDisplaySet->currentText();
    const QString path = m_cmbDisplaySet->currentData().toString();
    // Standard sets have no file: their keys are no paths.
    if (path.isEmpty() || DEDisplaySetChoices::isStandardKey(path))
        return;
    if (UserPrompt::question(this, tr("Delete Display Set?"),
                             tr("Are you sure you want to delete the display set \"%1\" ?").arg(name),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
        return;
    QFile::remove(path);
    // Moves to the default set before the row goes. Removing the current row would make the box
    // pick a neighbour by itself and load that set; index still fits, as selecting moves no rows.
    m_cmbDisplaySet->setCurrentIndex(1);
    m_cmbDisplaySet->removeItem(index);
    const int last = m_cmbDisplaySet->count() - 1;
    // If the last row is now the header of the saved sets, no saved set is left below it and the
    // header goes too. The flag then lets handleDisplaySetSaved() add it again.
    if (m_savedHeaderShown && !m_cmbDisplaySet->itemData(last).isValid() &&
        m_cmbDisplaySet->itemText(last) == savedHeaderText()) {
        m_cmbDisplaySet->removeItem(last);
        m_savedHeaderShown = false;
    }
}

void wgtDataExplorer::handleDisplaySetSaved(QString setName, QString filename)
{
    // MatchFixedString ignores case, so saving "pressure" reuses an existing row "Pressure"
    // instead of adding a second one.
    int index = m_cmbDisplaySet->findText(setName, Qt::MatchFixedString);
    if (index < 0) {
        if (!m_savedHeaderShown)
            appendSavedHeader();
        m_cmbDisplaySet->addItem(setName);
        index = m_cmbDisplaySet->count() - 1;
    }
    // The path must be stored before the row is selected, because the selection slot reads it to
    // load the file. If the row is current already, no signal comes and nothing is reloaded.
    m_cmbDisplaySet->setItemData(index, filename);
    m_cmbDisplaySet->setCurrentIndex(index);
}

void wgtDataExplorer::on_btnConfigureMnemonics_clicked()
{
    // Only one editor at a time: the slot can be entered again while the dialog below is still
    // running.
    if (m_editor)
        return;
    m_editor = new wgtDESelectMnemonics(m_viewSource, m_wgtView->plotSettings(),
                                        m_wgtView->selectedMnemonics(), this);
    auto *dialog = new WidgetDialog(this, tr("Configure Mnemonics"), m_editor, 400, 450);
    connect(m_editor, &wgtDESelectMnemonics::plotSettingsChanged, this,
            &wgtDataExplorer::plotSettingsChanged);
    connect(m_editor, &wgtDESelectMnemonics::mnemonicsListChanged, m_wgtView,
            &DEJobSetView::mnemonicListChanged);
    connect(m_editor, &wgtDESelectMnemonics::mnemonicsListChanged, m_wgtOverview,
            &DEJobSetView::mnemonicListChanged);
    connect(m_editor, &wgtDESelectMnemonics::displaySetSaved, this, &wgtDataExplorer::handleDisplaySetSaved);
    // Queued, so the graph works out the range only after the editor's own code has returned to
    // the event loop; the answer comes back through scaleGroupDataRange.
    connect(m_editor, &wgtDESelectMnemonics::requestScaleGroupDataRange, m_wgtView,
            &DEJobSetView::handleRequestScaleGroupDataRange, Qt::QueuedConnection);
    connect(m_wgtView, &DEJobSetView::scaleGroupDataRange, m_editor,
            &wgtDESelectMnemonics::handleScaleGroupDataRange);
    WidgetDialog::run(dialog);
    if (!m_wgtView->plotSettings().saveDefaultColors(wgtDESelectMnemonics::applicationDataFolder()))
        qDebug("wgtDataExplorer: %s", qPrintable(m_wgtView->plotSettings().lastError()));
    // The QPointer is null if the dialog already destroyed the editor, and deleting null does
    // nothing. Clearing it lets the button open a new editor.
    delete m_editor.data();
    m_editor = nullptr;
}

// The signal carries no data, so the settings are fetched from the open editor and given to both
// graphs and the legend; without an editor there is nothing to fetch.
void wgtDataExplorer::plotSettingsChanged()
{
    if (!m_editor)
        return;
    m_wgtView->setOtherAlphaFactor(m_wgtView->otherAlphaFactor());
    m_wgtOverview->setOtherAlphaFactor(m_wgtOverview->otherAlphaFactor());
    m_wgtView->setPlotSettings(m_editor->plotSettings());
    m_wgtOverview->setPlotSettings(m_editor->plotSettings());
    m_wgtLegend->setPlotSettings(m_editor->plotSettings());
}

// Works as a toggle with the main graph as reference: clicking the mnemonic that is selected there
// clears the selection, clicking another one selects it, in all three views.
void wgtDataExplorer::handleMnemonicClicked(QString mnemonic)
{
    const QString selected = mnemonic == m_wgtView->selectedMnemonic() ? QString() : mnemonic;
    m_wgtView->selectMnemonic(selected);
    m_wgtOverview->selectMnemonic(selected);
    m_wgtLegend->selectMnemonic(selected);
}

// Also a toggle: a click on the selected group clears the group and the mnemonic in all three
// views, since the emptied name is what selectScaleGroup() receives below.
void wgtDataExplorer::handleScaleGroupClicked(QString scaleGroup)
{
    if (scaleGroup == m_wgtView->selectedScaleGroup()) {
        m_wgtView->selectMnemonic(QString());
        m_wgtOverview->selectMnemonic(QString());
        m_wgtLegend->selectMnemonic(QString());
        scaleGroup.clear();
    } else {
        m_wgtLegend->selectMnemonic(QString());
    }
    m_wgtView->selectScaleGroup(scaleGroup);
    m_wgtOverview->selectScaleGroup(scaleGroup);
    m_wgtLegend->selectScaleGroup(scaleGroup);
}

// Brings the scroll bar in line with the main graph and passes the same range to the overview as
// its marked stretch. A start of 5000 and a width of 600 mark 5000 to 5600.
void wgtDataExplorer::viewTimeRangeChanged()
{
    const quint32 start = m_wgtView->viewStartTime();
    const quint32 width = m_wgtView->viewWidth();
    setScrollBar(m_hsbView, m_viewSource->startTime(), m_viewSource->endTime(), start, width);
    m_wgtOverview->setMainViewport(start, start + width);
}

void wgtDataExplorer::overviewTimeRangeChanged()
{
    setScrollBar(m_hsbOverview, m_overviewSource->startTime(), m_overviewSource->endTime(),
                 m_wgtOverview->viewStartTime(), m_wgtOverview->viewWidth());
}

// Hides the container, so the overview's scroll bar goes with it. The legend shares its container
// with the main graph and is therefore hidden alone.
void wgtDataExplorer::on_chkShowOverview_clicked(bool checked)
{
    m_wgtOverviewContainer->setVisible(checked);
}

void wgtDataExplorer::on_chkShowLegend_clicked(bool checked)
{
    m_wgtLegend->setVisible(checked);
}

void wgtDataExplorer::on_btnBack_clicked()
{
    if (deskHost())
        deskHost()->closeDataExplorer();
}
