// The explorer graph: state, slots and mouse.
#include "DEJobSetView.h"

#include "DEDataSource.h"
#include "DEDataSourceJobSet.h"
#include "DEFrameWorker.h"
#include "DEPlotDefaults.h"
#include "DEViewFit.h"
#include "DEViewWindow.h"
#include "DeskHost.h"

#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QPushButton>

#include <algorithm>

// Holds the window, selection and mouse state that paintEvent draws from. Slots and mouse handlers
// change that state, call update() and announce window moves with viewTimeRangeChanged; the next
// paint fetches the data and leaves behind the axis width and the legend and group rectangles that
// the mouse handlers test against. The constructor serves both kinds of view: the flag sets the
// longest gap a curve is drawn across, 1800 seconds for the strip and 120 for the main view.
DEJobSetView::DEJobSetView(QWidget *parent, bool thumbnail)
    : QWidget(parent), m_thumbnail(thumbnail), m_gapLimit(thumbnail ? 1800 : 120)
{
    // Both animations drive the OtherAlphaFactor property: 1 draws everything outside the
    // selection at full strength, 0 at the dimmed alphas of the plot settings. Being children of
    // the view, they are deleted with it.
    m_fadeOut = new QPropertyAnimation(this, "OtherAlphaFactor", this);
    m_fadeOut->setStartValue(1.0);
    m_fadeOut->setEndValue(0.0);
    m_fadeIn = new QPropertyAnimation(this, "OtherAlphaFactor", this);
    m_fadeIn->setStartValue(0.0);
    m_fadeIn->setEndValue(1.0);
    connect(m_fadeIn, &QPropertyAnimation::finished, this, &DEJobSetView::animationInFinished);

    // Qt clears nothing before a paint, so each path through paintEvent has to fill the whole
    // widget itself, or old pixels would stay.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events would arrive only while a button is down and the legend hover
    // would not work.
    setMouseTracking(true);
    setAutoFillBackground(false);
    grabGesture(Qt::PinchGesture);
    if (deskHost())
        deskHost()->onUnitsConversionChanged(this,
                                             [this](const QString &name) { unitsConversionChanged(name); });
}

DEJobSetView::~DEJobSetView()
{
    // Stops and joins the worker first: nothing it reads outlives the view.
    m_worker.reset();
    // The fade layer is made by paintCurves the first time a group is selected and is owned
    // through a raw pointer; until then it is null, which delete accepts.
    delete m_image;
}

// Does not take ownership. Connections made for an earlier source are left in place, so the
// handlers compare their source with m_source before acting. The window and the display set stay
// as they were until sourceInitializeComplete.
void DEJobSetView::setSource(DEDataSource *source)
{
    // Frames of the source before are neither awaited nor drawn.
    m_sourceGeneration = ++m_generation;
    m_framePending = false;
    m_data.clear();
    m_statistics.clear();
    m_lastRequest = Request();
    m_source = source;
    // The note on files that could not be read appears at the next paint.
    if (source)
        for (auto changed : {&DEDataSource::unreadableFilesChanged, &DEDataSource::indexNotesChanged})
            connect(source, changed, this, [this, source] {
                if (source == m_source)
                    update();
            });
    if (auto *jobSet = qobject_cast<DEDataSourceJobSet *>(source))
        connect(jobSet, &DEDataSourceJobSet::stateChanged, this, [this, jobSet] {
            if (jobSet == m_source)
                updateCancelLoading();
        });
    updateCancelLoading();
}

// Creates the button on first need and afterwards only shows or hides it. Called whenever
// something it depends on may have changed: a new source, a state change, a click on the button or
// the end of loading.
void DEJobSetView::updateCancelLoading()
{
    const bool shown = !m_thumbnail && m_source && !m_source->isInitialized() && m_source->canCancelLoading();
    if (shown && !m_cancelLoading) {
        m_cancelLoading = new QPushButton(tr("Cancel"), this);
        m_cancelLoading->setObjectName(QStringLiteral("btnCancelIndexing"));
        m_cancelLoading->setToolTip(tr("Open the job with the months indexed so far"));
        connect(m_cancelLoading, &QPushButton::clicked, this, [this] {
            if (m_source)
                m_source->cancelLoading();
            updateCancelLoading();
        });
    }
    if (!m_cancelLoading)
        return;
    if (shown) {
        const QSize size = m_cancelLoading->sizeHint();
        // Centred, 12 pixels above the bottom edge: in a view 800 wide an 80-pixel button starts
        // at x = 360.
        m_cancelLoading->setGeometry((width() - size.width()) / 2, height() - size.height() - 12,
                                     size.width(), size.height());
    }
    m_cancelLoading->setVisible(shown);
}

void DEJobSetView::setPlotSettings(const DEPlotSettings &settings)
{
    m_plotSettings = settings;
    update();
    emit plotSettingsChanged();
}

// Gives the rectangle the last paint stored, or a null one when the name is unknown or the group
// was not drawn with an axis cell.
QRect DEJobSetView::scaleGroupRect(const QString &name) const
{
    for (const DEScaleGroup &group : m_plotSettings.scaleGroups())
        if (group.name() == name)
            return group.rect();
    return QRect();
}

QRect DEJobSetView::legendRect(const QString &mnemonic) const
{
    for (const DEMnemonicPlotSettings &entry : m_plotSettings.mnemonicPlotSettings())
        if (entry.mnemonic() == mnemonic)
            return entry.legendRect();
    return QRect();
}

quint32 DEJobSetView::sourceStart() const
{
    return m_source ? m_source->startTime() : 0;
}

quint32 DEJobSetView::sourceEnd() const
{
    return m_source ? m_source->endTime() : 0;
}

// Uses the axis width found by the last paint, so the answer matches what is on the screen.
quint32 DEJobSetView::timeAt(int x) const
{
    return DEViewWindowMath::timeAt({m_viewStart, m_viewEnd}, x, m_axisWidth, plotWidth());
}

// Only stores the window. Callers repaint and emit viewTimeRangeChanged themselves, because
// hsbValueChanged does so conditionally.
void DEJobSetView::setWindow(quint32 start, quint32 end)
{
    m_viewStart = start;
    m_viewEnd = end;
}

// The type is what follows the first colon, or the whole name without one: "A:B" gives type "B". A
// type with no scale group in the defaults becomes a group of its own name, so the result is empty
// only for an empty type.
QString DEJobSetView::scaleGroupOfMnemonic(const QString &mnemonic)
{
    const int colon = mnemonic.indexOf(QLatin1Char(':'));
    const QString type = colon < 0 ? mnemonic : mnemonic.mid(colon + 1);
    const QString group = DEPlotDefaults::instance().scaleGroup(type);
    return group.isEmpty() ? type : group;
}

// paintEvent clears all legend rectangles before drawing, and only drawn squares set theirs again;
// a null rectangle therefore means the mnemonic has no square now. The thumbnail draws no squares
// and so never has a hovered mnemonic.
QString DEJobSetView::hoveredAt(const QPoint &position) const
{
    for (const DEMnemonicPlotSettings &entry : m_plotSettings.mnemonicPlotSettings())
        if (!entry.legendRect().isNull() && entry.legendRect().contains(position))
            return entry.mnemonic();
    return QString();
}

// Answers through the scaleGroupDataRange signal rather than a return value; an unknown name gets
// no answer.
void DEJobSetView::handleRequestScaleGroupDataRange(QString scaleGroupName)
{
    for (const DEScaleGroup &group : m_plotSettings.scaleGroups())
        if (group.name() == scaleGroupName)
            emit scaleGroupDataRange(scaleGroupName, group.min(), group.max(), group.minDelta());
}

// The name is not needed: paint reads the conversion from each group afresh, so a repaint is
// enough.
void DEJobSetView::unitsConversionChanged(QString)
{
    update();
}

void DEJobSetView::newDataAvailable(quint32, quint32)
{
    // The window's samples may have changed: ask again at the next paint.
    m_lastRequest.mnemonics.clear();
    // requestData treats a negative count as "ask again even if the window is the same", and then
    // starts counting from 1.
    m_lastRequest.count = -1;
    update();
}

void DEJobSetView::mnemonicListChanged(QStringList mnemonicsSelected)
{
    m_selectedMnemonics = mnemonicsSelected;
    update();
}

void DEJobSetView::hsbValueChanged(int value)
{
    if (!m_source)
        return;
    const DEViewWindow before{m_viewStart, m_viewEnd};
    const DEViewWindow after = DEViewWindowMath::scrollTo(before, sourceStart(), value);
    setWindow(after.start, after.end);
    // The signal goes out only when the window really moved or changed its span, while
    // setViewWidth and centerOnTime emit each time.
    if (after.start != before.start || after.span() != before.span())
        emit viewTimeRangeChanged();
    update();
}

// Marks the main view's window in the strip. Equal start and end mean no mark.
void DEJobSetView::setMainViewport(quint32 mainViewStartTime, quint32 mainViewEndTime)
{
    m_mainViewportStart = mainViewStartTime;
    m_mainViewportEnd = mainViewEndTime;
    update();
}

void DEJobSetView::setViewWidth(int seconds, bool moveToEnd)
{
    // A negative width counts as 0 before the window arithmetic sees it.
    const DEViewWindow w = DEViewWindowMath::setViewWidth({m_viewStart, m_viewEnd}, sourceStart(),
                                                          sourceEnd(), std::max(seconds, 0), moveToEnd);
    setWindow(w.start, w.end);
    update();
    emit viewTimeRangeChanged();
}

void DEJobSetView::centerOnTime(quint32 time)
{
    const DEViewWindow w =
        DEViewWindowMath::centerOnTime({m_viewStart, m_viewEnd}, sourceStart(), sourceEnd(), time);
    setWindow(w.start, w.end);
    update();
    emit viewTimeRangeChanged();
}

// Four cases. Dropping a selection starts the fade back to full strength and keeps the group
// selected until that ends. Moving to another group switches at once, without a fade. A first
// selection fades the others out. With nothing selected and an empty name, just the leftovers are
// cleared. The selected mnemonic is cleared in the first, second and last case.
void DEJobSetView::selectScaleGroup(QString scaleGroupName)
{
    if (!m_selectedScaleGroup.isEmpty() && scaleGroupName.isEmpty()) {
        m_fadeOut->stop();
        m_fadeIn->start();
        // animationInFinished copies this into the selection. Clearing the selection here instead
        // would make paintCurves leave its fading path and the others jump to full strength.
        m_pendingScaleGroup = QString();
        m_selectedMnemonic.clear();
    } else if (!m_selectedScaleGroup.isEmpty()) {
        m_selectedScaleGroup = scaleGroupName;
        m_selectedMnemonic.clear();
    } else if (!scaleGroupName.isEmpty()) {
        m_fadeOut->start();
        m_fadeIn->stop();
        m_selectedScaleGroup = scaleGroupName;
    } else {
        m_selectedScaleGroup.clear();
        m_selectedMnemonic.clear();
    }
    update();
}

// The group has to be selected first: selectScaleGroup may clear the selected mnemonic, so it is
// set afterwards.
void DEJobSetView::selectMnemonic(QString mnemonic)
{
    if (!mnemonic.isEmpty())
        selectScaleGroup(m_plotSettings.scaleGroupForMnemonic(mnemonic).name());
    else
        selectScaleGroup(QString());
    m_selectedMnemonic = mnemonic;
    update();
}

void DEJobSetView::setOtherAlphaFactor(double factor)
{
    m_otherAlphaFactor = factor;
    const int lines = m_plotSettings.linesAlpha();
    const int squares = m_plotSettings.colorSquaresAlpha();
    // Runs linearly from the dimmed alpha at factor 0 to 255 at factor 1: with a lines alpha of
    // 55, a factor of 0.5 gives 55 + 200 * 0.5 = 155.
    m_currentLinesAlpha = int(lines + (255 - lines) * factor);
    m_currentSquaresAlpha = int(squares + (255 - squares) * factor);
    update();
}

// Ends a deselection once the others are back at full strength, when the switch to the unselected
// drawing path no longer shows.
void DEJobSetView::animationInFinished()
{
    m_selectedScaleGroup = m_pendingScaleGroup;
    if (m_selectedScaleGroup.isEmpty())
        m_selectedMnemonic.clear();
    update();
}

// Sets up the display set and first window once the source can name its mnemonics and range. The
// window is set before viewTimeRangeChanged goes out, so listeners read the new one.
void DEJobSetView::sourceInitializeComplete()
{
    updateCancelLoading();
    if (!m_source)
        return;
    // A unique connection keeps a second call for the same source from delivering each change
    // twice.
    connect(m_source.data(), qOverload<quint32, quint32>(&DEDataSource::newDataAvailable), this,
            &DEJobSetView::newDataAvailable, Qt::UniqueConnection);
    buildDisplaySet(7);
    const quint32 S = sourceStart();
    const quint32 E = sourceEnd();
    if (m_thumbnail) {
        setWindow(S, E);
        // Equal bounds hide the mark until setMainViewport brings the main view's window.
        m_mainViewportStart = m_mainViewportEnd = S - 1;
    } else {
        // On indexed data where there is some.
        const DEViewWindow w =
            DEViewWindowMath::initialMain(S, DEViewWindowMath::lastOutside(S, E, m_source->unindexedSpans()));
        setWindow(w.start, w.end);
    }
    emit viewTimeRangeChanged();
}

// Rebuilds settings, groups and selection from nothing. One pass counts the members of each group,
// the second gives each its colour and group, since the place on the colour ramp depends on the
// group's final size.
void DEJobSetView::buildDisplaySet(qint32 mask)
{
    m_plotSettings.mnemonicPlotSettings().clear();
    m_plotSettings.scaleGroups().clear();
    m_selectedMnemonics.clear();
    if (m_source) {
        const QStringList names = m_source->mnemonicNames();
        QHash<QString, int> counts;
        QHash<QString, int> running;
        for (const QString &name : names)
            ++counts[scaleGroupOfMnemonic(name)];
        const DEPlotDefaults &defaults = DEPlotDefaults::instance();
        for (const QString &name : names) {
            const QString group = scaleGroupOfMnemonic(name);
            const int k = running[group]++;
            // Runs from 0 up to but not including 1: four members get 0, 0.25, 0.5 and 0.75, so
            // the first has the start colour and none quite reaches the end colour.
            const float t = float(k) / float(counts.value(group));
            const QColor c1 = defaults.startColor(group);
            const QColor c2 = defaults.endColor(group);
            // Adding 0.49 rounds to the nearest step but takes exact halves down: halfway from 0
            // to 255 is 127.5, which becomes 127.
            auto ramp = [t](int from, int to) { return int(from + (to - from) * t + 0.49); };
            const QColor colour(ramp(c1.red(), c2.red()), ramp(c1.green(), c2.green()),
                                ramp(c1.blue(), c2.blue()));
            m_plotSettings.mnemonicPlotSettings().append(DEMnemonicPlotSettings(name, colour, 1.0, 1));

            QList<DEScaleGroup> &groups = m_plotSettings.scaleGroups();
            auto found = std::find_if(groups.begin(), groups.end(),
                                      [&](const DEScaleGroup &g) { return g.name() == group; });
            if (found != groups.end()) {
                found->addMnemonic(name);
            } else {
                // A new group goes one column to the right of the rightmost so far; the first one
                // gets column 1. It spans the full height, 0 to 100 percent.
                int column = 1;
                for (const DEScaleGroup &g : groups)
                    column = std::max(column, 1 + g.graphColumn());
                const double minDelta =
                    defaults.scaleGroups().contains(group) ? defaults.minDelta(group) : 1.0;
                DEScaleGroup added(group, m_source->mnemonicInfo(name).unitsClass, minDelta);
                added.addMnemonic(name);
                added.setGraphPosition(column, 0, 100);
                groups.append(added);
            }
            const int colon = name.indexOf(QLatin1Char(':'));
            const QString type = colon < 0 ? name : name.mid(colon + 1);
            // The test for -1 is needed on its own: a type whose flags are 0 meets no mask, not
            // even one with all bits set.
            if (mask == -1 || (mask & defaults.displayFlags(type)) != 0)
                m_selectedMnemonics.append(name);
        }
    }
    const QString applicationData = deskHost() ? deskHost()->applicationDataLocation() : QString();
    if (applicationData.isEmpty())
        m_plotSettings.resetColors();
    else
        m_plotSettings.loadDefaultColors(applicationData);
    // A group is active when at least one member is selected, so this has to follow the filling of
    // the selection. Inactive groups get no axis cell.
    for (DEScaleGroup &group : m_plotSettings.scaleGroups()) {
        bool active = false;
        for (const QString &member : group.mnemonics())
            active = active || m_selectedMnemonics.contains(member);
        group.setActive(active);
    }
    emit plotSettingsChanged();
    mnemonicListChanged(m_selectedMnemonics);
}

bool DEJobSetView::event(QEvent *event)
{
    // Accepts gestures without acting on them, so a pinch is not passed on to the parent.
    if (event->type() == QEvent::Gesture) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Records the press for the paint and the later move and release. Ctrl and Alt presses serve the
// fit and return early, so they neither start a pan nor click a legend.
void DEJobSetView::mousePressEvent(QMouseEvent *event)
{
    if (!m_source)
        return;
    const QPoint position = event->position().toPoint();
    m_buttons = event->buttons();
    m_modifiers = event->modifiers();
    m_mousePosition = m_pressPosition = position;
    if (m_thumbnail) {
        if (event->button() == Qt::LeftButton)
            emit clicked(timeAt(position.x()));
        m_hoveredMnemonic = hoveredAt(position);
        update();
        return;
    }
    if (m_modifiers & Qt::ControlModifier) {
        // A placeholder: only a paint knows which drawn reading is nearest the cursor, and
        // paintReadout puts it here while m_fitRequested is set.
        m_fitPoints.append({0, 0.0});
        m_fitRequested = true;
        update();
        return;
    }
    if (m_modifiers & Qt::AltModifier) {
        // Sets the time the fit is read out for and starts a new collection of points.
        m_fitMarkerTime = timeAt(position.x());
        m_fitPoints.clear();
        update();
        return;
    }
    // Pans are computed from the window at the press, not from the last move, so rounding does not
    // add up during a drag.
    if (m_buttons & Qt::LeftButton)
        m_pressViewStart = m_viewStart;
    if (position.x() < m_axisWidth && !(m_buttons & Qt::RightButton)) {
        bool hit = false;
        for (const DEMnemonicPlotSettings &entry : m_plotSettings.mnemonicPlotSettings()) {
            if (!entry.legendRect().isNull() && entry.legendRect().contains(position)) {
                hit = true;
                emit mnemonicClicked(entry.mnemonic());
            }
        }
        // Legend squares lie inside their group's cell, so the group counts as clicked only when
        // no square was hit.
        if (!hit) {
            for (const DEScaleGroup &group : m_plotSettings.scaleGroups())
                if (!group.rect().isNull() && group.rect().contains(position))
                    emit scaleGroupClicked(group.name());
        }
    }
    m_hoveredMnemonic = hoveredAt(position);
    update();
}

// Works from the buttons recorded at the press, so only drags begun in this view count. A left
// drag moves the strip's time or pans the main view; with a group selected it leaves the window
// alone and moves the read-out.
void DEJobSetView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_source || !m_source->isInitialized())
        return;
    const QPoint position = event->position().toPoint();
    const QString hovered = hoveredAt(position);
    const bool hoverChanged = hovered != m_hoveredMnemonic;
    if (hoverChanged) {
        m_hoveredMnemonic = hovered;
        m_mousePosition = position;
    }
    if (m_buttons & Qt::LeftButton) {
        m_mousePosition = position;
        if (m_thumbnail) {
            emit clicked(timeAt(position.x()));
        } else if (m_selectedScaleGroup.isEmpty()) {
            const DEViewWindow w =
                DEViewWindowMath::pan({m_viewStart, m_viewEnd}, sourceStart(), sourceEnd(), m_pressViewStart,
                                      m_pressPosition.x(), position.x(), plotWidth());
            setWindow(w.start, w.end);
            emit viewTimeRangeChanged();
        }
        update();
    } else if (m_buttons & Qt::RightButton) {
        m_mousePosition = position;
        update();
    } else if (hoverChanged) {
        update();
    }
}

void DEJobSetView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_source)
        return;
    const QPoint position = event->position().toPoint();
    if (m_buttons & Qt::RightButton) {
        // std::clamp needs its lower bound not above the upper one. In a view narrower than its
        // axis, say width 100 and axis 120, this makes both 120.
        const int last = std::max(m_axisWidth, width() - 1);
        const int pressX = std::clamp(m_pressPosition.x(), m_axisWidth, last);
        const int x = std::clamp(position.x(), m_axisWidth, last);
        const DEViewWindow w = DEViewWindowMath::zoom({m_viewStart, m_viewEnd}, sourceStart(), sourceEnd(),
                                                      pressX, x, m_axisWidth, plotWidth());
        setWindow(w.start, w.end);
        emit viewTimeRangeChanged();
    }
    // The point (0, 0) stands for "no button down"; paintEvent and paintCurves test for it. It is
    // reset only after the zoom above has used the press position.
    m_mousePosition = m_pressPosition = QPoint(0, 0);
    m_pressViewStart = sourceStart() - 1;
    m_hoveredMnemonic = hoveredAt(position);
    m_buttons = Qt::NoButton;
    m_modifiers = Qt::NoModifier;
    update();
}

// Called at the end of a paint, after paintReadout has had the chance to replace the newest
// placeholder. Fewer than three points give no fit, and only a valid result replaces the
// clipboard's text.
void DEJobSetView::runFit()
{
    if (m_fitPoints.size() < 3)
        return;
    const DEFitReadout readout = DEViewFit::readout(m_fitPoints, m_fitMarkerTime);
    if (readout.valid)
        QGuiApplication::clipboard()->setText(readout.clipboardText);
}
