// The legend strip: entries from the display set's active groups, cells from the legend layout.
#include "DELegendView.h"

#include "DEDataSource.h"
#include "DEViewLegendLayout.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <algorithm>

namespace
{
// Keeps the group's index, not a copy of the group, so the drawing loop can fetch its name and
// selected flag again. The index holds only within one paint, while the group list is unchanged.
struct Entry {
    int group; // index in the display set's scale-group list
    QString mnemonic;
    QString label;
};
} // namespace

DELegendView::DELegendView(QWidget *parent) : QWidget(parent) {}

DELegendView::~DELegendView() = default;

void DELegendView::setPlotSettings(const DEPlotSettings &settings)
{
    m_plotSettings = settings;
    update();
}

// A null source is accepted: the next paint then fills the background and stops, leaving no
// entries to click.
void DELegendView::setSource(DEDataSource *source, const DEPlotSettings &settings)
{
    m_source = source;
    m_plotSettings = settings;
    update();
}

void DELegendView::selectScaleGroup(QString scaleGroupName)
{
    m_selectedScaleGroup = scaleGroupName;
    update();
}

// A non-empty mnemonic takes precedence over the selected scale group when painting; passing an
// empty string lets the group highlight show again.
void DELegendView::selectMnemonic(QString mnemonic)
{
    m_selectedMnemonic = mnemonic;
    update();
}

void DELegendView::sourceInitializeComplete()
{
    update();
}

void DELegendView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_plotSettings.color(DEColorRole::ScaleGroupBackground));
    // Cleared before the source check, so cells from an earlier source can't be hit by a later
    // click.
    m_entryRects.clear();
    m_entryLabels.clear();
    if (!m_source)
        return;

    // Entries: members of active groups whose mnemonic has samples in the views' window.
    QVector<Entry> entries;
    const QList<DEScaleGroup> &groups = m_plotSettings.scaleGroups();
    for (int g = 0; g < groups.size(); ++g) {
        if (!groups.at(g).active())
            continue;
        for (const QString &mnemonic : groups.at(g).mnemonics()) {
            // The name comparison drops mnemonics for which the source hands back an info record
            // that isn't theirs.
            const DEMnemonicInfo &info = m_source->mnemonicInfo(mnemonic);
            if (info.name != mnemonic || !info.rangeValid)
                continue;
            entries.append({g, mnemonic, info.description});
        }
    }

    const QFont normal = painter.font();
    QFont bold = normal;
    bold.setWeight(QFont::Bold);
    const QFontMetrics boldMetrics(bold);
    const QFontMetrics normalMetrics(normal);
    // Measured in bold even though most labels may be drawn normal, so cells fit either weight and
    // don't shift when a group's selected flag changes.
    int widest = 0;
    for (const Entry &entry : entries)
        widest = std::max(widest, boldMetrics.horizontalAdvance(entry.label));
    const int lineHeight = boldMetrics.height();
    const DELegendLayout layout =
        DEViewLegendLayout::layout(int(entries.size()), widest, lineHeight, width(), height());
    // Equal minimum and maximum pin the widget to the wanted height. The resize leads to another
    // paint, and the comparison ends that cycle once the heights agree. The current pass still
    // draws with the cells it already has.
    if (height() != layout.wantedHeight) {
        setMinimumHeight(layout.wantedHeight);
        setMaximumHeight(layout.wantedHeight);
    }

    for (int i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries.at(i);
        const DEScaleGroup &group = groups.at(entry.group);
        // Cells match entries by index, so the layout must return at least one cell per entry.
        const QRect cell = layout.cells.at(i);
        m_entryRects.insert(entry.mnemonic, cell);
        m_entryLabels.insert(entry.mnemonic, entry.label);

        const bool mnemonicSelected = !m_selectedMnemonic.isEmpty() && entry.mnemonic == m_selectedMnemonic;
        const bool groupSelected = m_selectedMnemonic.isEmpty() && !m_selectedScaleGroup.isEmpty() &&
                                   group.name() == m_selectedScaleGroup;
        const bool highlighted = mnemonicSelected || groupSelected;
        painter.fillRect(cell, m_plotSettings.color(highlighted ? DEColorRole::ScaleGroupBackgroundSelected
                                                                : DEColorRole::ScaleGroupBackground));

        // Three outcomes: the selected mnemonic gets the selection colour, members of a
        // highlighted group keep their own colour unchanged, and the rest get the configured
        // alpha.
        QColor color = m_plotSettings.mnemonicPlotSettingsFor(entry.mnemonic).color();
        if (mnemonicSelected)
            color = m_plotSettings.color(DEColorRole::SelectedMnemonic);
        else if (!highlighted)
            color.setAlpha(m_plotSettings.colorSquaresAlpha());

        // Bold follows the group's own flag in the plot settings, independently of the highlight
        // computed above.
        const bool boldLabel = group.selected();
        painter.setFont(boldLabel ? bold : normal);
        const int labelWidth = (boldLabel ? boldMetrics : normalMetrics).horizontalAdvance(entry.label);
        painter.setPen(Qt::white);
        painter.setBrush(color);
        // With cell.left() at 100, the square starts at 102 and its right outline falls at 122,
        // leaving a small gap before the label at 126.
        painter.drawRect(QRect(cell.left() + 2, cell.top() + 2, 20, lineHeight + 2));
        painter.setPen(color);
        painter.drawText(QRect(cell.left() + 26, cell.top() + 2, labelWidth, lineHeight + 2), Qt::AlignCenter,
                         entry.label);
    }
    painter.setFont(normal);
}

void DELegendView::mousePressEvent(QMouseEvent *event)
{
    m_mousePosition = event->position().toPoint();
    update();
}

void DELegendView::mouseMoveEvent(QMouseEvent *event)
{
    m_mousePosition = event->position().toPoint();
    update();
}

void DELegendView::mouseReleaseEvent(QMouseEvent *)
{
    // The press or last move position decides, not the release; rectangles by name order.
    for (auto it = m_entryRects.constBegin(); it != m_entryRects.constEnd(); ++it) {
        // Tests against the rectangles of the last paint. Leaving the loop right after the signal
        // means the iterator isn't advanced after connected slots have run.
        if (it.value().contains(m_mousePosition)) {
            emit mnemonicClicked(it.key());
            break;
        }
    }
    m_mousePosition = QPoint(0, 0);
    update();
}
