#include "Toolbar.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QSizePolicy>
#include <QToolButton>

#include "Appearance.h"
#include "CompressionProfile.h"
#include "CompressionQueue.h"
#include "Symbols.h"

using namespace Qt::StringLiterals;

namespace skervo
{

namespace
{

constexpr auto profileIDProperty = "skervo.profileID";

QWidget* flexibleSpace(QWidget* parent)
{
    auto* space = new QWidget(parent);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return space;
}

QString profileIDOf(const QAbstractButton* segment)
{
    return segment->property(profileIDProperty).toString();
}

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
    return u"Screen quality, images up to 150 dpi"_s;
}

ProfilePicker::ProfilePicker(CompressionQueue& queue, QWidget* parent)
    : QWidget(parent)
    , m_queue(queue)
    , m_group(new QButtonGroup(this))
{
    setAccessibleName(tr("Compression"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const CompressionProfile& profile : CompressionProfile::builtIn()) {
        auto* segment = new QToolButton(this);
        segment->setText(QString::fromStdString(profile.name));
        segment->setCheckable(true);
        segment->setAutoRaise(false);
        segment->setProperty(profileIDProperty, QString::fromStdString(profile.id));
        m_group->addButton(segment);
        layout->addWidget(segment);
    }
    connect(m_group, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* segment) {
        m_queue.setProfileID(profileIDOf(segment));
    });
    connect(&m_queue, &CompressionQueue::profileIDChanged, this, &ProfilePicker::showProfile);
    connect(&m_queue, &CompressionQueue::isRunningChanged, this, [this] {
        setEnabled(!m_queue.isRunning());
    });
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
    return nullptr;
}

QList<QAbstractButton*> ProfilePicker::segments() const
{
    return m_group->buttons();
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
    setToolTip(presetHelp(id));
}

Toolbar::Toolbar(CompressionQueue& queue, AppearanceSettings& appearance, QWidget* parent)
    : QToolBar(parent)
    , m_picker(new ProfilePicker(queue, this))
    , m_addFiles(new QAction(Symbols::icon(u"plus"_s), tr("Add Files\u2026"), this))
    , m_appearanceMenu(new AppearanceMenu(appearance, this))
{
    setObjectName(u"mainToolbar"_s);
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_addFiles->setToolTip(tr("Add PDF files"));
    connect(m_addFiles, &QAction::triggered, this, &Toolbar::addFilesRequested);

    addWidget(flexibleSpace(this));
    addWidget(m_picker);
    addWidget(flexibleSpace(this));
    addAction(m_addFiles);
    addWidget(m_appearanceMenu);
}

} // namespace skervo
