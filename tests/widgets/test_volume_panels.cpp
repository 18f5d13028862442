// The per-channel volume panels: rows, reports of finished changes, resets, display names, the
// process-wide lookup and the dialog's remembered place.
#include "widgets/annrtvolctrl.h"
#include "widgets/annrtvolctrldlg.h"
#include "widgets/comchannelvolctrl.h"
#include "widgets/streammapping.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <memory>

namespace {

// Every step a receiver connected by signature text sees.
class StepRecorder : public QObject
{
    Q_OBJECT

public:
    // Values in order of arrival, so the last entry is the slider's latest step.
    QList<int> steps;

public slots:
    // The tests pass this slot as SLOT(onStep(int)). That text is resolved at run time, so a
    // changed name or parameter type would still compile but leave the recorder empty.
    void onStep(int value) { steps << value; }
};

// The search is recursive, so sliders nested inside the group box are found too. The group keeps
// ownership of them, and the pointers end with their rows.
QList<QSlider*> slidersOf(const ComChannelVolCtrl& group)
{
    return group.findChildren<QSlider*>();
}

// A row is identified by the dynamic property channelName on its slider, not by the text of its
// label. The result is null when no slider carries the name.
QSlider* sliderNamed(const ComChannelVolCtrl& group, const QString& name)
{
    for (QSlider* slider : slidersOf(group))
        if (slider->property("channelName").toString() == name)
            return slider;
    return nullptr;
}

// The same lookup as sliderNamed(), for the button that carries the row's channelName.
QPushButton* resetButtonOf(const ComChannelVolCtrl& group, const QString& name)
{
    for (QPushButton* button : group.findChildren<QPushButton*>())
        if (button->property("channelName").toString() == name)
            return button;
    return nullptr;
}

// A row has a label for its name and another for its value. Those with an internalName property
// are taken as name labels, and their text is the name as displayed, which can differ from the
// channel's id.
QStringList rowNames(const ComChannelVolCtrl& group)
{
    QStringList names;
    for (QLabel* label : group.findChildren<QLabel*>())
        if (label->property("internalName").isValid())
            names << label->text();
    return names;
}

struct RowCase
{
    // The channel name is built from this value too, so it must be unique in the table:
    // addChannel() ignores a repeated name.
    int given;
    int slider; // clamped
};

// Both limits pass unchanged and values beyond them are cut: -80 puts the slider at -50 and 35
// puts it at 20, while the default still reads -80 and 35.
const RowCase kRows[] = {
    { 0, 0 },
    { -50, -50 },
    { 20, 20 },
    { -80, -50 },
    { 35, 20 },
};

TEST(VolumePanels, RowsClampTheSliderAndKeepTheGivenDefault)
{
    ComChannelVolCtrl group(QStringLiteral("Sprechfunk"), nullptr);
    // The spy is connected before the first row is added, so a report caused by addChannel()
    // itself would be counted.
    QSignalSpy changed(&group, &ComChannelVolCtrl::volumeChanged);
    for (const RowCase& c : kRows) {
        const QString name = QStringLiteral("ch%1").arg(c.given);
        group.addChannel(name, c.given);
        EXPECT_EQ(group.getDefaultVol(name), c.given);
        EXPECT_EQ(group.getCurrentVol(name), c.slider);
        QSlider* slider = sliderNamed(group, name);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->minimum(), -50);
        EXPECT_EQ(slider->maximum(), 20);
        EXPECT_EQ(slider->tickInterval(), 10);
        EXPECT_EQ(slider->tickPosition(), QSlider::TicksBothSides);
        QPushButton* reset = resetButtonOf(group, name);
        ASSERT_NE(reset, nullptr);
        EXPECT_TRUE(reset->text().isEmpty());
        EXPECT_FALSE(reset->autoDefault());
        // The reset sets the clamped limit: nothing changes, nothing is reported.
        reset->click();
        EXPECT_EQ(slider->value(), c.slider);
    }
    EXPECT_EQ(changed.count(), 0) << "adding rows and resets to the shown value report nothing";
    EXPECT_TRUE(group.findChild<QGroupBox*>()->isFlat());
    EXPECT_EQ(group.findChild<QGroupBox*>()->title(), QStringLiteral("Sprechfunk"));
}

TEST(VolumePanels, UnknownAndRepeatedNamesWarnWithTheirTexts)
{
    ComChannelVolCtrl group(QStringLiteral("t"), nullptr);
    LogCapture log;
    group.addChannel(QStringLiteral("A"), -5);
    group.addChannel(QStringLiteral("A"), 7);
    // The second call leaves the row as it was: there is one slider and the default stays -5, not
    // 7.
    EXPECT_EQ(slidersOf(group).size(), 1);
    EXPECT_EQ(group.getDefaultVol(QStringLiteral("A")), -5);
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("ComChannelVolCtrl::addChannel: alrady having channel A --> ignored")));

    StepRecorder recorder;
    // Zero is also a valid volume, so the warning is what tells an unknown channel from one set to
    // 0.
    EXPECT_EQ(group.getDefaultVol(QStringLiteral("B")), 0);
    EXPECT_EQ(group.getCurrentVol(QStringLiteral("B")), 0);
    group.connectToVolumeChanged(QStringLiteral("B"), &recorder, SLOT(onStep(int)));
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("ComChannelVolCtrl::getDefaultVol: no such channel B")));
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("ComChannelVolCtrl::getCurrentVol: no such channel B")));
    EXPECT_TRUE(
        log.contains(QtWarningMsg, QStringLiteral("ComChannelVolCtrl::connectToVolumeChanged: no such channel B")));
    // Every line starts with the source position.
    for (const QString& line : log.messages(QtWarningMsg)) {
        // Other warnings may be captured as well, so the prefix is checked just for lines that
        // name this class.
        if (line.contains(QStringLiteral("ComChannelVolCtrl::"))) {
            EXPECT_TRUE(line.startsWith(QStringLiteral("ZOL_Workstation comchannelvolctrl.cpp:"))) << qPrintable(line);
        }
    }
}

// A mouse on the slider's handle, moved to the values in turn with the button held.
void dragThrough(QSlider* slider, const QList<int>& values)
{
    // QSlider::initStyleOption() is protected, so the option is filled by hand with what the style
    // needs to place handle and groove.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->value();
    option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    // The handle's left edge travels over the groove less the handle's own width. With a span of
    // 560 pixels and the range -50 to 20, value 5 is 55 of 70 steps, which is 440 pixels from the
    // start. xOf() adds half a handle to hit its centre.
    const int span = groove.width() - handle.width();
    auto xOf = [&](int value) {
        return groove.left() + handle.width() / 2
            + QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), value, span);
    };
    const int y = handle.center().y();
    // The press must land on the handle. Pressing beside it would not start a drag, and the next
    // check would stop the helper.
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(slider->value()), y));
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its own
    // checks.
    ASSERT_TRUE(slider->isSliderDown());
    for (int value : values) {
        // A move has no button that caused it, hence NoButton, while the held left button is given
        // as state. sendEvent() delivers synchronously, so the value can be checked right after
        // it.
        QMouseEvent move(QEvent::MouseMove, QPointF(xOf(value), y), slider->mapToGlobal(QPoint(xOf(value), y)),
            Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        // The pixel must translate back to exactly this value, which needs at least one pixel for
        // each of the 70 steps.
        ASSERT_EQ(slider->value(), value);
    }
    // Releasing where the last move ended keeps the value and ends the drag, which is when the
    // group reports. The list must not be empty, because last() needs an element.
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(values.last()), y));
}

TEST(VolumePanels, ADragIsReportedOnceAtItsEndAndEveryStepReachesReceivers)
{
    ComChannelVolCtrl group(QStringLiteral("t"), nullptr);
    group.addChannel(QStringLiteral("A"), -10);
    // dragThrough() works in pixels: the group must be wide enough to tell neighbouring values
    // apart, and it must be shown so that the layout has given the slider its real size.
    group.resize(600, 100);
    group.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&group));
    QSlider* slider = sliderNamed(group, QStringLiteral("A"));
    QSignalSpy changed(&group, &ComChannelVolCtrl::volumeChanged);
    StepRecorder recorder;
    group.connectToVolumeChanged(QStringLiteral("A"), &recorder, SLOT(onStep(int)));

    // The slider goes from -10 to 5 and back. Receivers see both steps, but start and end are
    // equal, so volumeChanged stays silent.
    dragThrough(slider, { 5, -10 });
    EXPECT_EQ(changed.count(), 0) << "a drag back to its start reports nothing";
    EXPECT_TRUE(recorder.steps.contains(5));
    EXPECT_EQ(recorder.steps.last(), -10);

    recorder.steps.clear();
    // From -10 through 0 to 3: the step 0 reaches the recorder, and the single report carries the
    // final 3.
    dragThrough(slider, { 0, 3 });
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("A"));
    EXPECT_EQ(changed.at(0).at(1).toInt(), 3);
    EXPECT_TRUE(recorder.steps.contains(0));

    // Keys and programmatic changes are reported at once, each step.
    changed.clear();
    slider->setFocus();
    // One key press adds a single step to the 3 left by the drag, giving 4.
    QTest::keyClick(slider, Qt::Key_Right);
    slider->setValue(-20);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(1).toInt(), 4);
    EXPECT_EQ(changed.at(1).at(1).toInt(), -20);
    // The value label follows.
    QStringList texts;
    // Value labels are not told apart from name labels here; it is enough that one of them shows
    // the number.
    for (QLabel* label : group.findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("-20"))) << qPrintable(texts.join(','));

    // The reset button: back to the default, reported like any change.
    resetButtonOf(group, QStringLiteral("A"))->click();
    // From -20 back to the default -10 is a real change, so it is the third report.
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(2).at(1).toInt(), -10);
}

TEST(VolumePanels, AnnouncementRowsFollowTheMappingVoiceRadioRowsDoNot)
{
    // Declared before the panel, so it is destroyed after it and the pointer given to the panel
    // stays valid.
    StreamMapping mapping;
    AnnRtVolCtrl panel(&mapping);
    // Both accessors are static and answer for the current instance, here the panel just built.
    ComChannelVolCtrl* rt = AnnRtVolCtrl::getRtCtrls();
    ComChannelVolCtrl* ann = AnnRtVolCtrl::getAnnCtrls();
    ASSERT_TRUE(rt && ann);
    EXPECT_EQ(rt->findChild<QGroupBox*>()->title(), QStringLiteral("Sprechfunk"));
    EXPECT_EQ(ann->findChild<QGroupBox*>()->title(), QStringLiteral("Durchsagen"));
    mapping.defineMapping({ { QStringLiteral("cam1"), QStringLiteral("Tor") } });
    rt->addChannel(QStringLiteral("cam1(S)"), 0);
    ann->addChannel(QStringLiteral("cam1(S)"), 0);
    ann->addChannel(QStringLiteral("cam2"), 0);
    EXPECT_EQ(rowNames(*rt), QStringList({ "cam1(S)" }));
    // For "cam1(S)" the base "cam1" is mapped and the mark is put back, giving "Tor(S)". "cam2"
    // has no entry yet and shows its id.
    EXPECT_EQ(rowNames(*ann), QStringList({ "Tor(S)", "cam2" }));
    mapping.defineMapping({ { QStringLiteral("cam2"), QStringLiteral("Hof") } });
    // defineMapping() adds to the entries already there: "Tor" survives a call that names just
    // cam2. Existing rows are relabelled without being added again.
    EXPECT_EQ(rowNames(*ann), QStringList({ "Tor(S)", "Hof" }));
    mapping.clear();
    EXPECT_EQ(rowNames(*ann), QStringList({ "cam1(S)", "cam2" }));
    EXPECT_EQ(rowNames(*rt), QStringList({ "cam1(S)" }));

    // Relayed reports.
    QSignalSpy rtChanged(&panel, &AnnRtVolCtrl::rtChannelVolumeChanged);
    QSignalSpy annChanged(&panel, &AnnRtVolCtrl::annChannelVolumeChanged);
    sliderNamed(*rt, QStringLiteral("cam1(S)"))->setValue(4);
    sliderNamed(*ann, QStringLiteral("cam2"))->setValue(-4);
    // One report on each signal shows that the two groups are not crossed.
    ASSERT_EQ(rtChanged.count(), 1);
    ASSERT_EQ(annChanged.count(), 1);
    EXPECT_EQ(annChanged.at(0).at(0).toString(), QStringLiteral("cam2"));
    EXPECT_EQ(annChanged.at(0).at(1).toInt(), -4);
}

TEST(VolumePanels, ResetsReplaceTheGroupsAndTheLookupEndsWithTheNewestInstance)
{
    StreamMapping mapping;
    // The instance is process-wide, so this holds as long as no earlier test has left a panel
    // alive.
    EXPECT_EQ(AnnRtVolCtrl::getRtCtrls(), nullptr);
    auto older = std::make_unique<AnnRtVolCtrl>(&mapping);
    // The newer panel takes over the lookup, although the older one is still alive.
    auto panel = std::make_unique<AnnRtVolCtrl>(&mapping);
    EXPECT_EQ(AnnRtVolCtrl::instance(), panel.get());
    AnnRtVolCtrl::getRtCtrls()->addChannel(QStringLiteral("r"), 1);
    AnnRtVolCtrl::getAnnCtrls()->addChannel(QStringLiteral("a"), 2);
    StepRecorder recorder;
    AnnRtVolCtrl::getRtCtrls()->connectToVolumeChanged(QStringLiteral("r"), &recorder, SLOT(onStep(int)));
    QSignalSpy rtChanged(panel.get(), &AnnRtVolCtrl::rtChannelVolumeChanged);

    panel->resetRtCtrls();
    // The reset replaces the group object, so the pointer must be fetched again; one taken before
    // the reset must not be used.
    ComChannelVolCtrl* rt = AnnRtVolCtrl::getRtCtrls();
    EXPECT_TRUE(slidersOf(*rt).isEmpty());
    EXPECT_EQ(slidersOf(*AnnRtVolCtrl::getAnnCtrls()).size(), 1) << "the announcement rows stay";
    rt->addChannel(QStringLiteral("r"), 1);
    // The new row has the same name as the old one, yet the recorder gets nothing: after a reset,
    // receivers must call connectToVolumeChanged() again.
    sliderNamed(*rt, QStringLiteral("r"))->setValue(9);
    EXPECT_EQ(rtChanged.count(), 1) << "the new group is relayed";
    EXPECT_TRUE(recorder.steps.isEmpty()) << "connections to the old rows are gone";
    // Voice radio stays above the announcements.
    auto* layout = panel->layout();
    // Two items mean that the replaced group has left the layout and the new one took its place at
    // index 0, not at the end.
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemAt(0)->widget(), rt);
    EXPECT_EQ(layout->itemAt(1)->widget(), AnnRtVolCtrl::getAnnCtrls());

    panel->resetAnnCtrls();
    EXPECT_TRUE(slidersOf(*AnnRtVolCtrl::getAnnCtrls()).isEmpty());
    EXPECT_EQ(layout->itemAt(1)->widget(), AnnRtVolCtrl::getAnnCtrls());

    // The lookup is cleared, not handed back to the older panel.
    panel.reset();
    EXPECT_EQ(AnnRtVolCtrl::getRtCtrls(), nullptr) << "an older instance is not reachable";
    EXPECT_EQ(AnnRtVolCtrl::getAnnCtrls(), nullptr);
    EXPECT_EQ(AnnRtVolCtrl::instance(), nullptr);
    // Destroying a panel that is no longer the current instance leaves the lookup empty.
    older.reset();
    EXPECT_EQ(AnnRtVolCtrl::instance(), nullptr);
}

TEST(VolumePanels, TheDialogRestoresItsPlaceAndShowsTheIcon)
{
    StreamMapping mapping;
    AnnRtVolCtrlDlg dialog(&mapping);
    ASSERT_NE(dialog.getCtrl(), nullptr);
    // The dialog's own panel registers as the process-wide instance, so the static accessors reach
    // its rows.
    EXPECT_EQ(AnnRtVolCtrl::instance(), dialog.getCtrl());
    EXPECT_GE(dialog.minimumWidth(), 80 * dialog.fontMetrics().averageCharWidth());
    dialog.getCtrl()->getRtCtrls()->addChannel(QStringLiteral("r"), 0);
    QPushButton* reset = resetButtonOf(*AnnRtVolCtrl::getRtCtrls(), QStringLiteral("r"));
    ASSERT_NE(reset, nullptr);
    EXPECT_FALSE(reset->icon().isNull()) << "the restart icon is a resource";

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The width is 40 above the minimum, so the dialog's size limit does not alter it and it
    // differs from the widths set later.
    const QRect moved(QPoint(120, 90), QSize(dialog.minimumWidth() + 40, 300));
    dialog.setGeometry(moved);
    QApplication::processEvents();
    // The geometry is read back after the events are handled, because the window system may adjust
    // what was requested. The later comparisons use what was really reached.
    const QRect before = dialog.geometry();
    dialog.close();
    // This place is set while the dialog is hidden, and the next show() must override it with the
    // one held at closing.
    dialog.setGeometry(QRect(QPoint(10, 10), QSize(dialog.minimumWidth(), 200)));
    dialog.show();
    EXPECT_EQ(dialog.geometry(), before);

    // reject() is the other way out of a dialog and must remember the place just as close() does.
    dialog.reject();
    dialog.setGeometry(QRect(QPoint(20, 20), QSize(dialog.minimumWidth(), 220)));
    dialog.show();
    EXPECT_EQ(dialog.geometry(), before);
}

} // namespace

#include "test_volume_panels.moc"
