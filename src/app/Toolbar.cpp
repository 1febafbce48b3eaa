/*
 * Builds the window's toolbar: a segmented profile picker centred between two expanding spacers,
 * then the Add Files button and the appearance menu. The picker stays in step with the queue in
 * both directions: a click sets the queue's profile id, and the queue's profileIDChanged signal
 * rechecks the segment whose stored id matches. The picker is disabled while the queue runs. Each
 * segment carries its profile id as a dynamic property, which is how clicks, lookups and
 * rechecking find it, and presetHelp gives the tooltip text for each id.
 */
#include "Toolbar.h"

#include <algorithm>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QSizePolicy>
#include <QToolButton>

#include "Appearance.h"
#include "Brand.h"
#include "CompressionProfile.h"
#include "CompressionQueue.h"
#include "FocusRing.h"
#include "Symbols.h"
#include "TextStyle.h"

using namespace Qt::StringLiterals;

namespace skervo
{

namespace
{

// The name of the dynamic property under which each segment stores its profile id.
constexpr auto profileIDProperty = "skervo.profileID";

QWidget* flexibleSpace(QWidget* parent)
{
    auto* space = new QWidget(parent);
    // Two such spacers share the spare width equally, which keeps the picker centred.
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return space;
}

QString profileIDOf(const QAbstractButton* segment)
{
    // An empty string for a button that lacks the property.
    return segment->property(profileIDProperty).toString();
}

constexpr qreal pickerRadius = 6;
constexpr qreal segmentRadius = 4.5;
constexpr int segmentInset = 2;
constexpr int segmentPadding = 14;
constexpr int segmentHeight = 26;

// One segment of the profile picker. The chosen one is filled with the brand's button colour
// and titled in white, enabled or not, so it stands out in both appearances; the others show
// the picker's background beneath them, and only their titles dim while unavailable.
class ProfileSegment : public QToolButton
{
public:
    ProfileSegment(const CompressionProfile& profile, QWidget* parent)
        : QToolButton(parent)
    {
        const QString id = QString::fromStdString(profile.id);
        setText(QString::fromStdString(profile.name));
        setToolTip(presetHelp(id));
        setCheckable(true);
        // Tab reaches the segment, but a click does not move the focus to it.
        setFocusPolicy(Qt::TabFocus);
        setProperty(profileIDProperty, id);
    }

    QSize sizeHint() const override
    {
        // Measured in DemiBold, the weight of the checked title, so the width stays the same when
        // checked. Example: 60-pixel text gives 88 wide; the height is 26, or the font height plus
        // 10 if that is larger.
        QFont chosen = font();
        chosen.setWeight(QFont::DemiBold);
        const int width = QFontMetrics(chosen).horizontalAdvance(text());
        return {width + 2 * segmentPadding, std::max(segmentHeight, fontMetrics().height() + 10)};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset 2 pixels on each side, which leaves room for the focus ring drawn 1 pixel outside
        // the field.
        const QRectF field =
            QRectF(rect()).adjusted(segmentInset, segmentInset, -segmentInset, -segmentInset);
        QColor title =
            isEnabled() ? palette().color(QPalette::ButtonText) : disabledTextColor(palette());
        QFont font = this->font();
        if (isChecked()) {
            QColor fill = Brand::button().resolve(palette());
            if (isDown()) {
                // A pressed, checked segment darkens by 15%. A pressed, unchecked one gets a
                // Midlight fill instead.
                fill = fill.darker(115);
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(field, segmentRadius, segmentRadius);
            title = Qt::white;
            font.setWeight(QFont::DemiBold);
        } else if (isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette().color(QPalette::Midlight));
            painter.drawRoundedRect(field, segmentRadius, segmentRadius);
        }
        if (hasFocus()) {
            painter.setPen(QPen(Brand::indigo().resolve(palette()), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(field.adjusted(-1, -1, 1, 1), segmentRadius, segmentRadius);
        }
        painter.setFont(font);
        painter.setPen(title);
        // Centred on the whole widget rather than the inset field.
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

QString presetHelp(QStringView profileID)
{
    if (profileID == u"light") {
        return u"Print quality, images up to 300 dpi"_s;
    }
    if (profileID == u"strong") {
        return u"Smallest files, images up to 110 dpi"_s;
    }
    if (profileID == u"lossless") {
        return u"Images untouched, only file structure is optimized"_s;
    }
    // Covers "balanced" and any id not matched above.
    return u"Screen quality, images up to 150 dpi"_s;
}

ProfilePicker::ProfilePicker(CompressionQueue& queue, QWidget* parent)
    : QWidget(parent)
    , m_queue(queue)
    , m_group(new QButtonGroup(this))
{
    setAccessibleName(tr("Compression"));
    // Fixed, so the picker keeps its hinted size between the spacers.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // One segment for each built-in profile, in the order given.
    for (const CompressionProfile& profile : CompressionProfile::builtIn()) {
        auto* segment = new ProfileSegment(profile, this);
        m_group->addButton(segment);
        layout->addWidget(segment);
    }
    connect(m_group, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* segment) {
        // The queue holds the choice, and the segments' checked state is set again from it through
        // showProfile.
        m_queue.setProfileID(profileIDOf(segment));
    });
    connect(&m_queue, &CompressionQueue::profileIDChanged, this, &ProfilePicker::showProfile);
    connect(&m_queue, &CompressionQueue::isRunningChanged, this, [this] {
        setEnabled(!m_queue.isRunning());
    });
    // The signals fire only on change, so the starting profile and enabled state are applied here.
    showProfile();
    setEnabled(!m_queue.isRunning());
}

QAbstractButton* ProfilePicker::segment(QStringView profileID) const
{
    for (QAbstractButton* segment : m_group->buttons()) {
        if (profileIDOf(segment) == profileID) {
            return segment;
        }
    }
    // nullptr when no segment has that id.
    return nullptr;
}

QList<QAbstractButton*> ProfilePicker::segments() const
{
    return m_group->buttons();
}

void ProfilePicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = palette().color(QPalette::Text);
    // setAlphaF replaces the alpha, so the border is the text colour at 25% whatever its own
    // opacity.
    border.setAlphaF(0.25f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(palette().color(QPalette::Base));
    // The half-pixel inset puts the 1-pixel pen on whole pixels, so it is not blurred across two.
    painter.drawRoundedRect(
        QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), pickerRadius, pickerRadius);
}

void ProfilePicker::showProfile()
{
    const QString id = m_queue.profileID();
    // An id that names no segment leaves every segment unchecked, which an exclusive group
    // would not allow.
    m_group->setExclusive(false);
    for (QAbstractButton* segment : m_group->buttons()) {
        segment->setChecked(profileIDOf(segment) == id);
    }
    m_group->setExclusive(true);
    // The picker's tooltip describes the queue's current profile, with the fallback text for an
    // unknown id.
    setToolTip(presetHelp(id));
}

Toolbar::Toolbar(CompressionQueue& queue, AppearanceSettings& appearance, QWidget* parent)
    : QToolBar(parent)
    , m_picker(new ProfilePicker(queue, this))
    , m_addFiles(new QAction(Symbols::icon(u"plus"_s), tr("Add Files\u2026"), this))
    , m_addFilesButton(new ToolbarButton(this))
    , m_appearanceMenu(new AppearanceMenu(appearance, this))
{
    setObjectName(u"mainToolbar"_s);
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_addFiles->setToolTip(tr("Add PDF files"));
    m_addFiles->setShortcut(QKeySequence::Open);
    // In the File menu it stands among commands without symbols.
    m_addFiles->setIconVisibleInMenu(false);
    connect(m_addFiles, &QAction::triggered, this, &Toolbar::addFilesRequested);

    addWidget(flexibleSpace(this));
    addWidget(m_picker);
    addWidget(flexibleSpace(this));
    m_addFilesButton->setDefaultAction(m_addFiles);
    m_addFilesButton->setAutoRaise(true);
    // Added with addWidget, the button is not styled by the toolbar, so it copies the style and
    // icon size, and the connection keeps the icon size in step.
    m_addFilesButton->setToolButtonStyle(toolButtonStyle());
    m_addFilesButton->setIconSize(iconSize());
    connect(this, &QToolBar::iconSizeChanged, m_addFilesButton, &QToolButton::setIconSize);
    // Reachable by Tab like the other controls, though a toolbar's buttons take no focus.
    m_addFilesButton->setFocusPolicy(Qt::TabFocus);
    addWidget(m_addFilesButton);
    addWidget(m_appearanceMenu);
}

} // namespace skervo
