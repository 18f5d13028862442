// The video dialog on an Xvfb of the suite's own, its tiles built from the staged form: window
// settings and profiles, overview layouts and the single view, the context menu with the tile
// budget, live tiles of the media-server peer with the overview timer and camera steering,
// recorded tiles whose sessions the playback-server simulator drops, and the import pages.
#include "shell/PlaybackDirectories.h"
#include "streams/CameraCommands.h"
#include "streams/VideoController.h"
#include "streams/VideoDialog.h"
#include "streams/TextOverlayItemManager.h"
#include "streams/VideoPlayer.h"

#include "import/SelectWidget.h"
#include "import/ZOLImport.h"
#include "import/ImportProgressWidget.h"
#include "widgets/streammapping.h"
#include "widgets/workstationhelpers.h"

#include "EncodedVideo.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "PlaybackServerSimulator.h"
#include "SegmentedVideo.h"
#include "OverlayItems.h"
#include "VideoWorld.h"

#include "PlaybackInfo.h"
#include "UserContext.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using workstation::VideoDialogProfile;
using workstation::VideoGroup;

namespace {

// Flattens each recorded emission into one string with its arguments joined by "|", so a whole
// signal history compares as a list: an emission of (true, "b") becomes "true|b". An argument
// QVariant cannot turn into text, such as a VideoGroup, leaves an empty field.
QStringList signalArguments(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy) {
        QStringList fields;
        for (const QVariant& arg : args)
            fields << arg.toString();
        out << fields.join(QLatin1Char('|'));
    }
    return out;
}

// Holds what the tests share: the simulated configuration service, the installed settings, the
// name mapping and the dialogs. A test calls install() first and only then creates dialogs through
// dialog(), because a dialog reads its window settings while it is constructed.
class VideoDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        PanelForms::stage();
        *UserContext::getInstance() = QStringLiteral("Default");
    }

    // The dialogs go first, while the mapping they point to and the installed environment still
    // exist. The tuning is static state of the controller, so it is put back to its defaults for
    // the next test.
    void TearDown() override
    {
        m_dialogs.clear();
        VideoController::setTuning(VideoController::Tuning());
    }

    // Tests that need published channels or sessions fill and start m_sim before this call and
    // start the client of m_env after it. The other tests need only the settings text.
    void install(const QByteArray& settings = QByteArray())
    {
        QString error;
        m_env = videoInstallation(m_sim, settings, &error);
        ASSERT_TRUE(m_env) << qPrintable(error);
    }

    // The fixture keeps ownership, so the returned pointer stays valid until TearDown. The dialog
    // in turn keeps using the address of m_mapping.
    VideoDialog* dialog(const QString& name)
    {
        m_dialogs.push_back(std::make_unique<VideoDialog>(name, &m_mapping));
        return m_dialogs.back().get();
    }

    static QGridLayout* grid(VideoDialog* dialog) { return qobject_cast<QGridLayout*>(dialog->layout()); }

    // Asks isHidden() and not isVisible(): a tile inside a dialog that is not shown is still
    // found, while one the dialog hid itself, in the single view or on release, is passed over.
    // The id is compared as it stands, with its "(S)" mark and blanks.
    static VideoPlayer* tileOf(VideoDialog* dialog, const QString& stream)
    {
        for (VideoPlayer* tile : dialog->findChildren<VideoPlayer*>())
            if (tile->streamId() == stream && !tile->isHidden())
                return tile;
        return nullptr;
    }

    // "stream@row,column+rows x columns" for every tile in the grid, in grid order.
    static QStringList cells(VideoDialog* dialog)
    {
        QStringList out;
        QGridLayout* layout = grid(dialog);
        // A tile in the second row spanning two columns reads "b@1,0+1x2". An item that is no
        // VideoPlayer shows up as "?" instead of being dropped, so a stray widget in the grid
        // fails the comparison.
        for (int i = 0; i < layout->count(); ++i) {
            int row = 0;
            int column = 0;
            int rows = 0;
            int columns = 0;
            layout->getItemPosition(i, &row, &column, &rows, &columns);
            const auto* tile = qobject_cast<VideoPlayer*>(layout->itemAt(i)->widget());
            out << QStringLiteral("%1@%2,%3+%4x%5")
                       .arg(tile ? tile->streamId() : QStringLiteral("?"))
                       .arg(row)
                       .arg(column)
                       .arg(rows)
                       .arg(columns);
        }
        return out;
    }

    // Restricted to direct children, so a menu nested deeper can never be taken for the context
    // menu itself.
    static QMenu* contextMenu(VideoDialog* dialog) { return dialog->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly); }

    // Compares the displayed text, which is the mapped name where a mapping exists, not the id.
    // Returns null when nothing matches.
    static QAction* entry(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // A group with streams hangs in the context menu as a submenu, so it is looked up by the title
    // of that menu. Plain entries carry no menu and are skipped.
    static QMenu* submenu(VideoDialog* dialog, const QString& title)
    {
        for (QAction* action : contextMenu(dialog)->actions())
            if (action->menu() && action->menu()->title() == title)
                return action->menu();
        return nullptr;
    }

    // Calls the slot by name, as if the menu had reported the entry, without popping anything up.
    // The call is direct within this thread, so the signals it causes have been delivered when it
    // returns.
    static void choose(VideoDialog* dialog, QAction* action)
    {
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "onAction", Q_ARG(QAction*, action)));
    }

    // The tile counter lives in the settings, where all dialogs share it. The default of -1 keeps
    // a missing key apart from a counter that is 0.
    static int currentTiles() { return getSettings()->value(QStringLiteral("CurrentVideoDialogs"), -1).toInt(); }

    // Members are destroyed in reverse order: dialogs, mapping, environment, simulator. Keep the
    // dialogs last, since they use what is declared above them.
    ConfigServiceSimulator m_sim;
    std::unique_ptr<ConfigClientEnvironment> m_env;
    StreamMapping m_mapping;
    std::vector<std::unique_ptr<VideoDialog>> m_dialogs;
};

// Three dialogs cover the sources of a window setting: "Cam" has no section of its own and takes
// the general mode and the defaults, "Set" overrides nearly everything, and "Dec" overrides just
// the mode.
TEST_F(VideoDialogTest, WindowFromItsSettings)
{
    // QSettings writes a group that is really called General as [%General], while plain [General]
    // holds keys without a group. The mode read here is therefore "General/windowMode".
    install("[%General]\nwindowMode=Decorated\n"
            "[VideoWindows]\n"
            "Set/title=Front gate\nSet/size=@Size(640 480)\nSet/corner=@Point(20 30)\nSet/windowMode=normal\n"
            "Set/liveFrameColor=#102030\nSet/liveTextColor=#405060\nSet/playbackFrameColor=#708090\n"
            "Set/backgroundColor=#0a0b0c\nSet/statusLine=false\nSet/screen=1\nSet/visible=false\n"
            "Dec/windowMode=DECORATED\n");
    // Installed before the dialogs, because the warning about the screen checked further down
    // comes from the construction of "Set".
    LogCapture log;
    VideoDialog* plain = dialog(QStringLiteral("Cam"));
    EXPECT_EQ(plain->windowTitle(), QStringLiteral("Cam"));
    EXPECT_EQ(plain->size(), QSize(1280, 1024));
    EXPECT_EQ(plain->pos(), QPoint(0, 0));
    EXPECT_TRUE(plain->isVisible());
    // A created window gets the system menu bit from the toolkit along with its buttons.
    EXPECT_EQ(int(plain->windowFlags() & ~Qt::WindowSystemMenuHint), 0x0A00D001) << "the general mode: decorated";
    EXPECT_EQ(plain->palette().color(QPalette::Active, QPalette::Window), QColor(0, 0, 0));
    EXPECT_EQ(plain->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(plain->autoFillBackground());
    EXPECT_EQ(grid(plain)->spacing(), 1);
    EXPECT_EQ(grid(plain)->contentsMargins(), QMargins(1, 1, 1, 1));
    // An id without a mark is a live stream, one ending in "(S)" a recorded one. The two kinds
    // have different default frame colours, hence one tile of each.
    plain->showStream(QStringLiteral("a"), QString(), false, false);
    VideoPlayer* live = tileOf(plain, QStringLiteral("a"));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->palette().color(QPalette::Active, QPalette::Window), QColor(0x40, 0x40, 0x40));
    EXPECT_EQ(live->palette().color(QPalette::Inactive, QPalette::WindowText), QColor(255, 255, 255));
    // The disabled colour group is derived from the configured colour: darker(130) divides the
    // brightness by 1.3, which takes 0x40, that is 64, down to about 49.
    EXPECT_EQ(live->palette().color(QPalette::Disabled, QPalette::Window), QColor(0x40, 0x40, 0x40).darker(130));
    plain->showStream(QStringLiteral("b(S)"), QString(), false, false);
    VideoPlayer* recorded = tileOf(plain, QStringLiteral("b(S)"));
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(recorded->palette().color(QPalette::Active, QPalette::Window), QColor(0x80, 0x00, 0x80));
    EXPECT_TRUE(recorded->findChild<QLabel*>(QStringLiteral("label"))->isVisible());

    // Each value differs from its default, so a setting that was not read shows up. The colours
    // compare as decimal components, #0a0b0c being 10, 11, 12.
    VideoDialog* set = dialog(QStringLiteral("Set"));
    EXPECT_EQ(set->windowTitle(), QStringLiteral("Front gate"));
    EXPECT_EQ(set->size(), QSize(640, 480));
    EXPECT_EQ(set->pos(), QPoint(20, 30));
    EXPECT_FALSE(set->isVisible());
    EXPECT_EQ(int(set->windowFlags()), 0x02000801) << "\"normal\" is frameless";
    EXPECT_EQ(set->palette().color(QPalette::Inactive, QPalette::Window), QColor(10, 11, 12));
    EXPECT_EQ(set->palette().color(QPalette::Disabled, QPalette::Window), QColor(10, 11, 12).darker(130));
    // Exactly one warning for both dialogs: "Cam" names no screen, and "Set" asks for number 1 on
    // a display that has no such screen.
    EXPECT_EQ(log.messages(QtWarningMsg).filter(QStringLiteral(
                  "Cannot put the video dialog onto screen 1, falling back to default screen.")).size(), 1);
    set->showStream(QStringLiteral("c"), QString(), false, false);
    VideoPlayer* tile = tileOf(set, QStringLiteral("c"));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->palette().color(QPalette::Active, QPalette::Window), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(tile->palette().color(QPalette::Active, QPalette::WindowText), QColor(0x40, 0x50, 0x60));
    EXPECT_FALSE(tile->findChild<QLabel*>(QStringLiteral("label"))->isVisible()) << "statusLine false";

    // The mode is written in capitals here and still gives the decorated flags, so its spelling is
    // matched without regard to case.
    EXPECT_EQ(int(dialog(QStringLiteral("Dec"))->windowFlags() & ~Qt::WindowSystemMenuHint), 0x0A00D001);
    log.clear();
    // One number too high and one below zero: both fall back to the default screen and each logs
    // its own warning, after the capture was emptied.
    set->setToScreen(2);
    set->setToScreen(-1);
    EXPECT_EQ(log.messages(QtWarningMsg).filter(QStringLiteral("falling back to default screen.")).size(), 2);

    // The signal shares its name with QWidget::close(), so the overload carrying the dialog's id
    // has to be picked explicitly.
    QSignalSpy closed(plain, QOverload<const QString&>::of(&VideoDialog::close));
    plain->close();
    EXPECT_EQ(signalArguments(closed), QStringList{ "Cam" });
}

// Walks one dialog through a row of groups and single streams. The steps build on each other: the
// tiles, the grid dimensions and the spies carry over from one block to the next.
TEST_F(VideoDialogTest, OverviewLayoutsAndTheSingleView)
{
    // The backslash in the key separates groups, so this defines TextOverlayTemplates/T1/posX. The
    // template T1 is needed near the end, where its item is shown on a recorded tile.
    install("[%General]\nwindowMode=frameless\n[TextOverlayTemplates]\nT1\\posX=0.1\n");
    VideoDialog* cam = dialog(QStringLiteral("Cam"));
    EXPECT_EQ(int(cam->windowFlags()), 0x02000801);
    cam->resize(1280, 1024);
    VideoGroup abc(QStringLiteral("G"), { "a", "b", "c" }, false);
    cam->showGroup(&abc, QString());
    // Streams fill the grid row by row. Three of them need two rows of two, and the fourth cell
    // stays empty.
    EXPECT_EQ(cells(cam), QStringList({ "a@0,0+1x1", "b@0,1+1x1", "c@1,0+1x1" }));
    EXPECT_EQ(grid(cam)->itemAtPosition(1, 1), nullptr);
    EXPECT_EQ(cam->getDialogState(), QStringLiteral("\"Cam\" \"{a} {b} {c} \""));
    EXPECT_EQ(cam->streams(), QStringList({ "a", "b", "c" }));

    // A stream listed twice becomes one tile over both cells. "a" takes the cells 0 and 1 of the
    // first row, so "b" lands in cell 2, which is row 1, column 0.
    VideoGroup aab(QStringLiteral("G"), { "a", "a", "b" }, false);
    cam->showGroup(&aab, QString());
    EXPECT_EQ(cells(cam), QStringList({ "a@0,0+1x2", "b@1,0+1x1" }));

    // An empty name holds its cell open without a tile: it uses up row 0, column 1, and "b" goes
    // to the next row just as if a stream were there.
    VideoGroup withGap(QStringLiteral("G"), { "a", "", "b" }, false);
    cam->showGroup(&withGap, QString());
    EXPECT_EQ(cells(cam), QStringList({ "a@0,0+1x1", "b@1,0+1x1" }));
    EXPECT_EQ(grid(cam)->itemAtPosition(0, 1), nullptr);

    cam->resize(1920, 1080);
    VideoGroup four(QStringLiteral("G"), { "a", "b", "c", "d" }, false);
    cam->showGroup(&four, QString());
    EXPECT_EQ(cells(cam), QStringList({ "a@0,0+1x1", "b@0,1+1x1", "c@1,0+1x1", "d@1,1+1x1" }));
    for (VideoPlayer* tile : cam->findChildren<VideoPlayer*>()) {
        // Tiles of the groups shown before are hidden at once but deleted later, so findChildren
        // can still return them. Only the visible ones belong to the current layout.
        if (!tile->isVisible())
            continue;
        EXPECT_EQ(tile->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        EXPECT_EQ(tile->sizePolicy().horizontalStretch(), 16);
        EXPECT_EQ(tile->sizePolicy().verticalStretch(), 9);
    }

    // Three copies: the warning, and the spans of the rule all the same.
    cam->resize(1280, 1024);
    // Captures from here on, so the count of one warning refers to this showGroup call alone.
    LogCapture log;
    VideoGroup threeA(QStringLiteral("G"), { "a", "a", "a", "b", "b" }, false);
    cam->showGroup(&threeA, QString());
    const QStringList warnings = log.messages(QtWarningMsg).filter(QStringLiteral("nonrectangular"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().endsWith(
        QStringLiteral(" unique You specified an nonrectangular video area. The behaviour of the dialog is now undefined.")))
        << qPrintable(warnings.front());
    // The three copies of "a" get a block of 2x2, one cell more than was listed, and the two
    // copies of "b" follow below it in row 2 as 1x2.
    EXPECT_EQ(cells(cam), QStringList({ "a@0,0+2x2", "b@2,0+1x2" }));

    // A group shown with a stream: that tile alone, the grid not laid out before.
    QSignalSpy toggled(cam, &VideoDialog::singleViewToggled);
    cam->showGroup(&abc, QStringLiteral("b"));
    // Over the whole grid as the layout counts it: it keeps the rows and columns it ever had.
    const QString whole = QStringLiteral("b@0,0+%1x%2").arg(grid(cam)->rowCount()).arg(grid(cam)->columnCount());
    EXPECT_EQ(cells(cam), QStringList{ whole });
    // The other tiles of the group still exist but are hidden, and tileOf skips hidden ones. The
    // dialog state accordingly names only the stream on view.
    EXPECT_FALSE(tileOf(cam, QStringLiteral("a")));
    EXPECT_EQ(cam->getDialogState(), QStringLiteral("\"Cam\" \"{b} \""));
    EXPECT_EQ(signalArguments(toggled), QStringList{ "true|b" });
    // A resize in the single view keeps it.
    QResizeEvent resized(QSize(1000, 700), cam->size());
    QCoreApplication::sendEvent(cam, &resized);
    EXPECT_EQ(cells(cam), QStringList{ whole });
    EXPECT_FALSE(tileOf(cam, QStringLiteral("a")));
    // Emitting the tile's signal stands for the mouse. The first double click in the single view
    // leads back to the overview, although the overview of this group was never laid out before.
    emit tileOf(cam, QStringLiteral("b"))->doubleClicked();
    EXPECT_EQ(cells(cam), QStringList({ "a@0,0+1x1", "b@0,1+1x1", "c@1,0+1x1" }));
    EXPECT_TRUE(tileOf(cam, QStringLiteral("a")) && tileOf(cam, QStringLiteral("c"))) << "shown in their cells again";
    EXPECT_EQ(signalArguments(toggled), QStringList({ "true|b", "false|b" }));

    // One stream: a double click changes nothing.
    cam->showStream(QStringLiteral("x"), QStringLiteral("P"), false, false);
    const QString alone = QStringLiteral("x@0,0+%1x%2").arg(grid(cam)->rowCount()).arg(grid(cam)->columnCount());
    EXPECT_EQ(cells(cam), QStringList{ alone });
    emit tileOf(cam, QStringLiteral("x"))->doubleClicked();
    emit tileOf(cam, QStringLiteral("x"))->doubleClicked();
    EXPECT_EQ(cells(cam), QStringList{ alone });
    // Still the two reports from above: neither showing a lone stream nor double clicking it
    // counts as switching the single view.
    EXPECT_EQ(toggled.size(), 2);
    EXPECT_EQ(cam->getDialogState(), QStringLiteral("\"Cam\" \"{x} \""));
    // Reused: the same tile takes the new stream.
    VideoPlayer* reused = tileOf(cam, QStringLiteral("x"));
    // The last argument asks for reuse. The earlier showStream calls passed false there, so this
    // is the one case where the pointer to the old tile must stay valid.
    cam->showStream(QStringLiteral("y"), QString(), false, true);
    EXPECT_EQ(tileOf(cam, QStringLiteral("y")), reused);

    // Session reports: one pending session, reported valid twice, gives one valid state.
    QSignalSpy sessions(cam, &VideoDialog::playbackSessionState);
    // The tile's own signal carries a session id, the dialog's only the validity. The second
    // report for "1-2" must not count as another session, and the later invalid report must still
    // get through.
    emit reused->sessionState(true, QStringLiteral("1-2"));
    emit reused->sessionState(true, QStringLiteral("1-2"));
    emit reused->sessionState(false, QString());
    EXPECT_EQ(signalArguments(sessions), QStringList({ "true", "false" }));

    // Releases: a tile of several stops in its cell; "*" anywhere clears.
    cam->showGroup(&abc, QString());
    cam->releaseVideo(QStringLiteral("b"));
    // Play state 0 is a stopped tile. It remains in the grid, so the other cells do not move when
    // one stream of a group is released.
    EXPECT_EQ(tileOf(cam, QStringLiteral("b"))->playState(), 0);
    EXPECT_EQ(cells(cam).size(), 3);
    QPointer<VideoPlayer> gone = tileOf(cam, QStringLiteral("a"));
    // No stream "x" is shown here, and the text in front of the star is ignored: the star alone
    // empties the dialog.
    cam->releaseVideo(QStringLiteral("x*"));
    EXPECT_TRUE(cells(cam).isEmpty());
    EXPECT_TRUE(cam->streams().isEmpty());
    EXPECT_EQ(cam->getDialogState(), QStringLiteral("\"Cam\" \"\""));
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->isVisible()) << "hidden at once, deleted later";
    // The QPointer turns null when the tile is deleted, which needs a turn of the event loop,
    // hence the wait.
    ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));

    // Source marks: stripped for the queries, kept for the mute buttons.
    cam->showStream(QStringLiteral(" Cam1 (S) "), QString(), false, false);
    EXPECT_TRUE(cam->hasStream(QStringLiteral("Cam1")));
    // Overlay templates of a recorded tile by its stripped id.
    VideoPlayer* recorded = tileOf(cam, QStringLiteral(" Cam1 (S) "));
    ASSERT_NE(recorded, nullptr);
    // The text is set on the tile before the overlay is shown. Showing the template then creates
    // the item with that text, and hiding it removes the item again.
    recorded->templates()->setItemText(QStringLiteral("T1"), QStringLiteral("Gate"));
    const VideoWidget* recordedView = recorded->findChild<VideoWidget*>();
    ASSERT_NE(recordedView, nullptr);
    cam->showTextOverlay(QStringLiteral("T1"), QStringLiteral("Cam1"));
    EXPECT_EQ(overlayItemTexts(*recordedView), QStringList{ "T1=Gate" });
    cam->hideTextOverlay(QStringLiteral("T1"), QStringLiteral("Cam1"));
    EXPECT_TRUE(overlayItemTexts(*recordedView).isEmpty());
    EXPECT_EQ(cam->streams(), QStringList{ "Cam1" });
    QSignalSpy muted(cam, &VideoDialog::muteStream);
    // Muting compares the full id, unlike the queries: "Cam1" matches nothing and emits nothing,
    // while the id with its mark and blanks is reported unchanged.
    cam->setMuted(true, QStringLiteral("Cam1"));
    EXPECT_EQ(muted.size(), 0);
    cam->setMuted(true, QStringLiteral(" Cam1 (S) "));
    EXPECT_EQ(signalArguments(muted), QStringList{ "true| Cam1 (S) " });
    // The only tile in single view with its stream: cleared.
    cam->releaseVideo(QStringLiteral("Cam1"));
    EXPECT_TRUE(cam->streams().isEmpty());
}

// Covers two things that depend on each other: which signals a menu choice emits, and how many
// tiles it reserves in the counter shared by all dialogs. The numbers run on through the test, so
// a changed step shifts the expectations after it.
TEST_F(VideoDialogTest, ContextMenuAndTileBudget)
{
    // Plain [General] this time, so the key MaximumVideoDialogs has no group in front of it.
    install("[General]\nMaximumVideoDialogs=24\n");
    // Defined before the profile is set, so that the first menu already shows "Hall B". The
    // entry's data keeps the id "B", which the signals and lookups use.
    m_mapping.defineMapping({ { QStringLiteral("B"), QStringLiteral("Hall B") } });
    VideoDialog* cam = dialog(QStringLiteral("Cam"));
    // One group of each kind: A with a duplicate and an empty name, B without streams and with its
    // flag set, C with three distinct streams.
    QList<VideoGroup> profile{ VideoGroup(QStringLiteral("A"), { "a1", "a2", "a1", "" }, false),
        VideoGroup(QStringLiteral("B"), {}, true), VideoGroup(QStringLiteral("C"), { "c1", "c2", "c3" }, false) };
    cam->setProfile(profile);
    QMenu* menuA = submenu(cam, QStringLiteral("A"));
    ASSERT_NE(menuA, nullptr);
    QStringList texts;
    for (QAction* action : menuA->actions())
        texts << action->text();
    // The first entry stands for the whole group and carries its name. The streams follow once
    // each, without the duplicate a1 and the empty name.
    EXPECT_EQ(texts, QStringList({ "A", "a1", "a2" }));
    QAction* b = entry(contextMenu(cam), QStringLiteral("Hall B"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data().toString(), QStringLiteral("B"));
    // An entry's data is the group id, the control character \a and the stream. With nothing after
    // the separator it means the whole group, and a group without streams has no separator at all.
    EXPECT_EQ(entry(menuA, QStringLiteral("a2"))->data().toString(), QStringLiteral("A\aa2"));
    EXPECT_EQ(entry(menuA, QStringLiteral("A"))->data().toString(), QStringLiteral("A\a"));

    QSignalSpy states(cam, &VideoDialog::menuStateChanged);
    QSignalSpy overview(cam, &VideoDialog::menuChooseStreamOverview);
    QSignalSpy single(cam, &VideoDialog::menuChooseStream);
    QSignalSpy released(cam, &VideoDialog::menuReleaseStream);
    choose(cam, entry(menuA, QStringLiteral("a2")));
    // The first argument is the group with its mark, the second lists every stream with its own
    // mark, so a receiver gets the complete state in one emission.
    EXPECT_EQ(signalArguments(states), QStringList{ "{A} 1|{{a1} 0 {a2} 1 }" });
    ASSERT_EQ(overview.size(), 1);
    const VideoGroup chosenA = overview.at(0).at(0).value<VideoGroup>();
    EXPECT_EQ(chosenA.streams, cam->findGroup(QStringLiteral("A"))->streams);
    EXPECT_EQ(chosenA.uniqueIds, cam->findGroup(QStringLiteral("A"))->uniqueIds);
    EXPECT_EQ(overview.at(0).at(1).toString(), QStringLiteral("a2"));
    // A reserves two tiles although it lists four names and only a2 was picked: the group counts
    // with its distinct streams, without the empty one.
    EXPECT_EQ(currentTiles(), 2);
    EXPECT_FALSE(menuA->icon().isNull());
    EXPECT_FALSE(entry(menuA, QStringLiteral("a2"))->icon().isNull());
    EXPECT_TRUE(entry(menuA, QStringLiteral("a1"))->icon().isNull());

    // B: the reservation moves, B is chosen with its mute flag.
    states.clear();
    // Choosing another group first gives back what the last one reserved: 2 less A's two, plus one
    // for B, makes 1. A group without streams goes out through menuChooseStream with its id and
    // flag.
    choose(cam, b);
    EXPECT_EQ(signalArguments(states), QStringList{ "B 1|" });
    EXPECT_EQ(signalArguments(single), QStringList{ "B|true" });
    EXPECT_EQ(currentTiles(), 1);
    EXPECT_TRUE(menuA->icon().isNull()) << "marks cleared";
    // B again releases it.
    states.clear();
    // The entry is still marked, so the same choice now means release: the star is emitted for all
    // tiles, and B's single tile returns to the budget.
    choose(cam, b);
    EXPECT_EQ(signalArguments(released), QStringList{ "*" });
    EXPECT_EQ(signalArguments(states), QStringList{ "B 0|" });
    EXPECT_EQ(currentTiles(), 0);
    EXPECT_TRUE(b->icon().isNull());

    // The whole group C.
    states.clear();
    QMenu* menuC = submenu(cam, QStringLiteral("C"));
    // The entry of the group itself marks all its streams, and the overview signal carries an
    // empty stream name, meaning no single view.
    choose(cam, entry(menuC, QStringLiteral("C")));
    EXPECT_EQ(signalArguments(states), QStringList{ "{C} 1|{{c1} 1 {c2} 1 {c3} 1 }" });
    EXPECT_EQ(overview.at(1).at(1).toString(), QString());
    EXPECT_EQ(currentTiles(), 3);

    // The single view of c2 marks its entry a second time, its end takes the mark away again: a
    // later choice of c2 shows it instead of releasing the group.
    cam->setMenuState(QStringLiteral("C"), QStringLiteral("c2"), true);
    EXPECT_FALSE(entry(menuC, QStringLiteral("c2"))->icon().isNull());
    cam->setMenuState(QStringLiteral("C"), QStringLiteral("c2"), false);
    EXPECT_TRUE(entry(menuC, QStringLiteral("c2"))->icon().isNull());
    released.clear();
    choose(cam, entry(menuC, QStringLiteral("c2")));
    EXPECT_EQ(released.size(), 0);
    // The third overview signal after those for a2 and the whole of C. The group is the same as
    // before, so its reservation stays at 3.
    ASSERT_EQ(overview.size(), 3);
    EXPECT_EQ(overview.at(2).at(1).toString(), QStringLiteral("c2"));
    EXPECT_EQ(currentTiles(), 3);

    // C is this dialog's own reservation: given back, A's two tiles fit beside 21 elsewhere.
    VideoDialog::changeMenuTileCount(21);
    // A right click works out anew which groups fit and then pops up the menu without blocking.
    // The menu is hidden at once so that the next right click starts from a closed one.
    ASSERT_TRUE(QMetaObject::invokeMethod(cam, "onRightClick"));
    contextMenu(cam)->hide();
    EXPECT_TRUE(menuA->isEnabled()) << "C's three tiles count as free";
    VideoDialog::changeMenuTileCount(-21);

    // The budget: 24, with 23 reserved elsewhere. C is this dialog's own reservation and stays.
    VideoDialog::changeMenuTileCount(23);
    ASSERT_TRUE(QMetaObject::invokeMethod(cam, "onRightClick"));
    EXPECT_TRUE(contextMenu(cam)->isVisible());
    contextMenu(cam)->hide();
    EXPECT_FALSE(menuA->isEnabled()) << "two tiles do not fit";
    EXPECT_FALSE(menuA->menuAction()->isEnabled());
    EXPECT_TRUE(menuC->isEnabled());
    EXPECT_TRUE(b->isEnabled());
    // The release takes 26 down to 23. C is no longer the dialog's own reservation and is now
    // measured like the others: three tiles against one free.
    choose(cam, entry(menuC, QStringLiteral("C"))); // released
    EXPECT_EQ(currentTiles(), 23);
    ASSERT_TRUE(QMetaObject::invokeMethod(cam, "onRightClick"));
    contextMenu(cam)->hide();
    EXPECT_FALSE(menuC->isEnabled()) << "three tiles do not fit into one";
    EXPECT_FALSE(menuA->isEnabled());
    EXPECT_TRUE(b->isEnabled());
    // The counter drops to 22, so two tiles are free, which is exactly enough for A and still too
    // few for C.
    VideoDialog::changeMenuTileCount(-1); // two free
    ASSERT_TRUE(QMetaObject::invokeMethod(cam, "onRightClick"));
    contextMenu(cam)->hide();
    EXPECT_TRUE(menuA->isEnabled());
    EXPECT_FALSE(menuC->isEnabled());

    // Never below 0.
    VideoDialog::changeMenuTileCount(-100);
    EXPECT_EQ(currentTiles(), 0);

    // A mapping change: new names, no marks, the reservation given back; the tiles stay.
    choose(cam, entry(menuA, QStringLiteral("a1")));
    // Nothing is connected to the menu signals in this test, so the choice alone shows no tile. It
    // is added by hand to see that it survives the mapping change.
    cam->showStream(QStringLiteral("a1"), QString(), false, false);
    EXPECT_EQ(currentTiles(), 2);
    m_mapping.defineMapping({ { QStringLiteral("a1"), QStringLiteral("Gate 1") } });
    EXPECT_EQ(currentTiles(), 0);
    // Looked up again because the change rebuilt the menu: pointers to the former submenus and
    // entries must not be used from here on.
    QMenu* renamed = submenu(cam, QStringLiteral("A"));
    ASSERT_NE(renamed, nullptr);
    EXPECT_NE(entry(renamed, QStringLiteral("Gate 1")), nullptr);
    EXPECT_TRUE(renamed->icon().isNull());
    for (QAction* action : renamed->actions())
        EXPECT_TRUE(action->icon().isNull());
    EXPECT_EQ(cam->streams(), QStringList{ "a1" });

    // Single view reports of a stream-less choice emit nothing; an empty profile offers no menu.
    states.clear();
    // B has no streams whose marks could change, so a report about one of them has nothing to pass
    // on.
    cam->setMenuState(QStringLiteral("B"), QStringLiteral("x"), true);
    EXPECT_EQ(states.size(), 0);
    cam->setProfile({});
    EXPECT_TRUE(contextMenu(cam)->actions().isEmpty());
    ASSERT_TRUE(QMetaObject::invokeMethod(cam, "onRightClick"));
    EXPECT_FALSE(contextMenu(cam)->isVisible());
}

// Runs live tiles against a real peer, so the checks wait for sessions and commands to arrive
// instead of expecting them right after a call.
TEST_F(VideoDialogTest, LiveOverviewTimerAndCameraSteering)
{
    MediaServerPeer peer;
    ASSERT_TRUE(peer.start()) << qPrintable(peer.errorText());
    ASSERT_TRUE(peer.serveVideo(MediaServerPeer::smpteBarsH264()));
    // All three channels lead to the same peer, which therefore sees every session and counts them
    // together.
    m_sim.setContents({ configValue("ActiveVideoChannels/Default/c1/127.0.0.1", QString::number(peer.port())),
        configValue("ActiveVideoChannels/Default/c2/127.0.0.1", QString::number(peer.port())),
        configValue("ActiveVideoChannels/Default/c3/127.0.0.1", QString::number(peer.port())) });
    ASSERT_TRUE(m_sim.start()) << qPrintable(m_sim.errorString());
    // Sets the time after which hidden live tiles stop to one second, which keeps the wait for the
    // ended sessions short.
    install("[General]\noverviewTimeout=1\n");
    ASSERT_TRUE(m_env->startClient());
    VideoDialog* cams = dialog(QStringLiteral("Dlg"));
    // As the presentation group: a menu choice of a group shows its overview.
    QObject::connect(cams, &VideoDialog::menuChooseStreamOverview, cams,
        [cams](const VideoGroup& group, const QString& stream) {
            // showGroup takes a pointer to a group it may change, while the signal hands over a
            // constant one, so the receiver works on its own copy.
            VideoGroup copy = group;
            cams->showGroup(&copy, stream);
        });
    cams->setProfile({ VideoGroup(QStringLiteral("Cams"), { "c1", "c2", "c3" }, false) });
    QSignalSpy states(cams, &VideoDialog::menuStateChanged);
    choose(cams, entry(submenu(cams, QStringLiteral("Cams")), QStringLiteral("Cams")));
    ASSERT_TRUE(peer.waitForVideoSessions(3));
    QStringList presentations;
    for (const MediaServerPeer::VideoSession& session : peer.videoSessions())
        presentations << session.request.value(2) + QLatin1Char(' ') + session.request.value(4);
    // The three sessions can arrive in any order, so the requests are sorted before the
    // comparison.
    presentations.sort();
    const VideoGroup* camsGroup = cams->findGroup(QStringLiteral("Cams"));
    // Each request carries the channel path and the unique id of its stream. The ids must equal
    // those in the dialog's profile, which shows that they survive the way through the menu signal
    // and the copy.
    EXPECT_EQ(presentations,
        QStringList({ "Default/c1 " + camsGroup->uniqueIds.value("c1"), "Default/c2 " + camsGroup->uniqueIds.value("c2"),
            "Default/c3 " + camsGroup->uniqueIds.value("c3") }));

    // c2 alone; a second later the hidden live tiles stop and their sessions end.
    states.clear();
    VideoPlayer* c2 = tileOf(cams, QStringLiteral("c2"));
    ASSERT_NE(c2, nullptr);
    emit c2->doubleClicked();
    EXPECT_EQ(cells(cams), QStringList{ "c2@0,0+2x2" });
    // Reports from the single view list the streams without the outer braces a menu choice puts
    // around them. Only c2 keeps its mark.
    EXPECT_EQ(signalArguments(states), QStringList{ "{Cams} 1|{c1} 0 {c2} 1 {c3} 0 " });
    // Exactly two of the three sessions end, those of c1 and c3. The tile on view keeps playing,
    // so one sender is left at the peer.
    ASSERT_TRUE(peer.waitForVideoSessionsEnded(2, 5000));
    EXPECT_EQ(cams->playState(QStringLiteral("c1")), 0);
    EXPECT_EQ(cams->playState(QStringLiteral("c2")), 3);
    EXPECT_EQ(peer.runningVideoSenders(), 1);

    // Back to the overview: the stopped tiles play again, with sessions of their own.
    states.clear();
    emit c2->doubleClicked();
    EXPECT_EQ(signalArguments(states), QStringList{ "{Cams} 1|{c1} 1 {c2} 1 {c3} 1 " });
    EXPECT_EQ(cells(cams).size(), 3);
    // The count includes ended sessions: the first three plus new ones for c1 and c3 make five. c2
    // was never stopped and needs no other.
    ASSERT_TRUE(peer.waitForVideoSessions(5));
    EXPECT_EQ(cams->playState(QStringLiteral("c1")), 3);
    EXPECT_EQ(peer.runningVideoSenders(), 3);

    // Camera steering of the tile that had the input.
    ASSERT_TRUE(waitUntil([&] { return !c2->controller()->sessionId().startsWith(QLatin1Char('i')); }));
    const QString session = c2->controller()->sessionId();
    emit c2->clicked(QPoint(200, 150));
    emit c2->wheeled(1);
    emit c2->joystickMove(QPoint(-10, 5));
    emit c2->joystickStop();
    emit c2->joystickMoveScale(QPoint(5, -3), 2.0);
    QStringList controls;
    // The commands arrive one after another, so the filtered list is fetched anew on each try
    // until all five are there. The filter keeps other commands of the peer out of the count.
    ASSERT_TRUE(waitUntil([&] {
        controls = peer.commandTexts().filter(QRegularExpression(QStringLiteral("^control ")));
        return controls.size() == 5;
    }));
    const QSize video = c2->estimateVideoSize();
    // A click arrives in tile coordinates, the command wants them within the picture, so half the
    // border is taken off on each axis: in a tile 40 pixels wider than its picture, x = 200
    // becomes 180. For the joystick the signs choose the words, so (-10, 5) reads "left 10 down
    // 5".
    EXPECT_EQ(controls,
        QStringList({ QStringLiteral("control %1 MOVE centerx %2 centery %3 imagewidth %4 imageheight %5")
                          .arg(session)
                          .arg(200 - (c2->width() - video.width()) / 2)
                          .arg(150 - (c2->height() - video.height()) / 2)
                          .arg(video.width())
                          .arg(video.height()),
            "control " + session + " ZOOM mode relative value 500", "control " + session + " MOVE left 10 down 5",
            "control " + session + " MOVE stop", "control " + session + " MOVE right 1 up 0 zoomin 100" }));
    // The remote control's camera command goes to every tile.
    cams->adjustCamera(QStringLiteral("MOVE home"));
    ASSERT_TRUE(waitUntil([&] { return peer.commandTexts().filter(QStringLiteral("MOVE home")).size() == 3; }));
}

// Releases tiles from within the very signal that reports their lost session, the case in which
// deleting them directly would pull an object away from under its own call.
TEST_F(VideoDialogTest, RecordedTilesReleasedByTheirLostSessions)
{
    QTemporaryDir dir;
    // The time stamps are 64-bit NTP values with whole seconds in the upper half, so the shift
    // gives a start on a full second.
    const quint64 t0 = Q_UINT64_C(3900000000) << 32;
    // The encoder options force a key frame every 25 frames exactly, without extra ones at scene
    // changes, and leave out B-frames.
    const SegmentedVideo video = SegmentedVideo::make(dir.path(), SegmentedVideo::H264, t0, 50,
        { "-c:v", "libx264", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-bf", "0" });
    ASSERT_TRUE(video.error.isEmpty()) << qPrintable(video.error);
    // Three servers, so that closing one ends only the sessions it serves: r4 for the single tile,
    // r5 for one tile of the group, while r1 to r3 stay available throughout.
    PlaybackServerSimulator kept;
    PlaybackServerSimulator dropped;
    PlaybackServerSimulator droppedLater;
    for (PlaybackServerSimulator* server : { &kept, &dropped, &droppedLater }) {
        ASSERT_TRUE(server->listen());
        server->setPlaybackUsage(0);
    }
    for (const char* stream : { "r1/video:0", "r2/video:0", "r3/video:0" })
        kept.addStream(QString::fromLatin1(stream), video.units);
    dropped.addStream(QStringLiteral("r4/video:0"), video.units);
    droppedLater.addStream(QStringLiteral("r5/video:0"), video.units);
    m_sim.setContents({ configValue("ActivePlaybackSessions/Default/Keep/127.0.0.1", QString::number(kept.controlPort())),
        configValue("ActivePlaybackSessions/Default/Drop/127.0.0.1", QString::number(dropped.controlPort())),
        configValue("ActivePlaybackSessions/Default/Later/127.0.0.1", QString::number(droppedLater.controlPort())) });
    ASSERT_TRUE(m_sim.start()) << qPrintable(m_sim.errorString());
    install();
    ASSERT_TRUE(m_env->startClient());
    // All five streams must be in the track list before a tile asks for one.
    ASSERT_TRUE(waitForTrackList(0, 5));

    VideoDialog* rec = dialog(QStringLiteral("Rec"));
    // Wired as the presentation group wires it. The tiles released here are those whose signal led
    // here: they must outlive the call.
    QList<QPointer<VideoPlayer>> aliveAfterRelease;
    QObject::connect(rec, &VideoDialog::playbackSessionState, rec, [rec, &aliveAfterRelease](bool valid) {
        if (valid)
            return;
        // Guarded pointers taken before the release: whichever is not null afterwards was not
        // deleted during the call.
        QList<QPointer<VideoPlayer>> leaving;
        for (VideoPlayer* tile : rec->findChildren<VideoPlayer*>())
            leaving << tile;
        rec->releaseVideo(QStringLiteral("*"));
        for (const QPointer<VideoPlayer>& tile : leaving)
            if (tile)
                aliveAfterRelease << tile;
    });
    // Connected after the handler above, and direct receivers run in the order of connection, so
    // an invalid report is recorded once the release is done.
    QSignalSpy sessions(rec, &VideoDialog::playbackSessionState);
    rec->showStream(QStringLiteral("r4(S)"), QString(), false, false);
    // The session has to be valid before the server goes away. Otherwise there would be no loss to
    // report.
    ASSERT_TRUE(waitUntil([&] { return sessions.size() == 1; }));
    EXPECT_TRUE(sessions.at(0).at(0).toBool());
    QPointer<VideoPlayer> single = tileOf(rec, QStringLiteral("r4(S)"));
    dropped.close();
    ASSERT_TRUE(waitUntil([&] { return rec->streams().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return single.isNull(); }));
    EXPECT_FALSE(sessions.at(1).at(0).toBool());
    EXPECT_EQ(aliveAfterRelease.size(), 1) << "deleted later, not inside its own signal";

    // One tile of four.
    sessions.clear();
    VideoGroup four(QStringLiteral("R"), { "r1(S)", "r2(S)", "r3(S)", "r5(S)" }, false);
    rec->showGroup(&four, QString());
    // Four tiles give one valid report, not four: the dialog sums up their sessions.
    ASSERT_TRUE(waitUntil([&] { return sessions.size() == 1; }));
    EXPECT_TRUE(sessions.at(0).at(0).toBool()) << "all four sessions valid";
    // Remembered before the loss, since the dialog can no longer name its tiles once they are
    // gone.
    QList<QPointer<VideoPlayer>> tiles;
    for (VideoPlayer* tile : rec->findChildren<VideoPlayer*>())
        tiles << tile;
    aliveAfterRelease.clear();
    droppedLater.close();
    ASSERT_TRUE(waitUntil([&] { return rec->streams().isEmpty(); }));
    // Only r5 lost its server, but the handler releases the whole dialog. All four tiles outlive
    // the call, also the three whose sessions were fine, and are deleted afterwards.
    EXPECT_EQ(aliveAfterRelease.size(), 4);
    ASSERT_TRUE(waitUntil([&] { return std::all_of(tiles.begin(), tiles.end(), [](const QPointer<VideoPlayer>& t) { return t.isNull(); }); }));

    // Still usable.
    sessions.clear();
    rec->showStream(QStringLiteral("r2(S)"), QString(), false, false);
    ASSERT_TRUE(waitUntil([&] { return sessions.size() == 1; }));
    EXPECT_TRUE(sessions.at(0).at(0).toBool());
    EXPECT_EQ(rec->streams(), QStringList{ "r2" });
    double begin = 0;
    double end = 0;
    // The range reaches from the start of the first unit to the end of the last one, in Unix
    // seconds. The expected values are converted from the raw stamps.
    rec->getRange(&begin, &end);
    EXPECT_EQ(begin, NTPTimestamp::fromRawHostByteOrder(t0).toUnixTime());
    EXPECT_EQ(end, NTPTimestamp::fromRawHostByteOrder(video.units.last().end).toUnixTime());
}

// Follows the import pages through their states: created on the first import, hidden by
// clearLayout, shown again by the next import, and deleted by releaseImport.
TEST_F(VideoDialogTest, ImportPages)
{
    QTemporaryDir media;
    QTemporaryDir later;
    QString error;
    for (const char* name : { "one.mp4", "two.mts" })
        ASSERT_TRUE(EncodedVideo::make(media.filePath(QString::fromLatin1(name)),
            EncodedVideo::testSource(QSize(160, 120), 25, 25) + QStringList{ "-c:v", "libx264" }, &error))
            << qPrintable(error);
    // The third file sits in a folder of its own, so the number of rows tells which folder the
    // pages have read.
    ASSERT_TRUE(EncodedVideo::make(later.filePath(QStringLiteral("three.mp4")),
        EncodedVideo::testSource(QSize(160, 120), 25, 25) + QStringList{ "-c:v", "libx264" }, &error))
        << qPrintable(error);
    PlaybackServerSimulator central;
    ASSERT_TRUE(central.listen());
    central.setPlaybackUsage(0);
    // Eight entries yield three channels. Hall appears twice but is offered once, the blanks
    // around "video : 3" do no harm, and the rest drop out: Talk has only audio, one name is
    // empty, and one contains brackets.
    central.setStreamList({ "Gate/video:0", "Gate/audio:0", "Hall/video:1", "Hall/video:2", "X[a][b]/video:0",
        "Aisle/ video : 3 ", "Talk/audio:0", "/video:0" });
    m_sim.setContents({ configValue("ActivePlaybackSessions/Default/Arch/127.0.0.1", QString::number(central.controlPort())) });
    ASSERT_TRUE(m_sim.start()) << qPrintable(m_sim.errorString());
    install();
    ASSERT_TRUE(m_env->startClient());
    ASSERT_TRUE(waitForTrackList(0, 8));

    VideoDialog* imp = dialog(QStringLiteral("Imp"));
    // A tile is on view first, so that the import has something to clear: afterwards the pages
    // must be the only item in the grid.
    imp->showStream(QStringLiteral("a"), QString(), false, false);
    imp->import(media.path(), false);
    EXPECT_TRUE(imp->streams().isEmpty());
    auto* pages = imp->findChild<ZOLImport*>();
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(grid(imp)->count(), 1);
    EXPECT_EQ(grid(imp)->itemAt(0)->widget(), pages);
    EXPECT_TRUE(waitUntil([&] { return pages->isVisible(); }));
    EXPECT_EQ(pages->palette().color(QPalette::Active, QPalette::Window), QColor(0x80, 0x80, 0x00));
    EXPECT_EQ(pages->palette().color(QPalette::Active, QPalette::WindowText), QColor(0, 0, 0));
    EXPECT_EQ(pages->getBorderBackgroundColor(), QColor(255, 255, 255));
    int margins[4] = {};
    pages->getBorderContentsMargins(&margins[0], &margins[1], &margins[2], &margins[3]);
    EXPECT_EQ(QList<int>({ margins[0], margins[1], margins[2], margins[3] }), QList<int>({ 9, 9, 9, 9 }));
    auto* channels = pages->importPage()->findChild<QComboBox*>();
    ASSERT_NE(channels, nullptr);
    QStringList names;
    for (int i = 0; i < channels->count(); ++i)
        names << channels->itemText(i);
    EXPECT_EQ(names, QStringList({ "Aisle", "Gate", "Hall" }));
    // Counts only the rows that have a decoder, so a row without one does not pass for an opened
    // file.
    auto fileRows = [](ZOLImport* widget) {
        int rows = 0;
        for (int i = 0; i < widget->selectPage()->fileList()->count(); ++i)
            rows += widget->selectPage()->decoderAt(i) != nullptr;
        return rows;
    };
    ASSERT_TRUE(waitUntil([&] { return fileRows(pages) == 2; }, 30000)) << fileRows(pages);

    // The facade's reports become the dialog's.
    QSignalSpy imports(imp, &VideoDialog::importStateChanged);
    // Emitted by hand, because only the forwarding from the pages to the dialog is of interest,
    // not an import in progress.
    emit pages->signalMediaFile(media.filePath(QStringLiteral("one.mp4")), 1);
    EXPECT_EQ(signalArguments(imports), QStringList{ media.filePath(QStringLiteral("one.mp4")) + QStringLiteral("|1") });

    // Cleared: the pages hide and stay; a second import shows them again, without the new folder.
    imp->clearLayout();
    EXPECT_EQ(grid(imp)->count(), 0);
    EXPECT_FALSE(pages->isVisible());
    imp->import(later.path(), false);
    // The same object as before, which is what tells clearLayout from releaseImport. As the pages
    // were kept, the folder given now has no effect.
    EXPECT_EQ(imp->findChild<ZOLImport*>(), pages);
    EXPECT_TRUE(pages->isVisible());
    EXPECT_EQ(grid(imp)->count(), 1);
    // The condition never holds, so this simply runs the event loop for 1.5 seconds. Rows from the
    // new folder would have that long to turn up before the count is checked.
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(fileRows(pages), 2);

    // Released: the grid stays empty and the pages go.
    QPointer<ZOLImport> guard = pages;
    imp->releaseImport();
    EXPECT_EQ(grid(imp)->count(), 0);
    // The old pages must really be gone before the next import, or findChild below could return
    // them instead of the new ones.
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    imp->import(later.path(), false);
    auto* fresh = imp->findChild<ZOLImport*>();
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(waitUntil([&] { return fileRows(fresh) == 1; }, 30000));
}

// Fields left unset in a profile must leave the dialog as it is, so the profiles here each set a
// few and the checks look at the rest too.
TEST_F(VideoDialogTest, DialogProfiles)
{
    install();
    VideoDialog* cam = dialog(QStringLiteral("Cam"));
    // Without settings: titled with its id, 1280 x 1024 at the origin, frameless.
    EXPECT_EQ(cam->windowTitle(), QStringLiteral("Cam"));
    EXPECT_EQ(cam->geometry(), QRect(0, 0, 1280, 1024));
    EXPECT_EQ(int(cam->windowFlags()), 0x02000801);
    cam->setGeometry(100, 100, 800, 600);

    VideoDialogProfile onlyX;
    onlyX.x = 300;
    cam->setDialogProfile(onlyX);
    // Setting only x moves the left edge. The dialog covered columns 100 to 899, and with the
    // right edge kept at 899 a left edge of 300 leaves a width of 600.
    EXPECT_EQ(cam->geometry(), QRect(QPoint(300, 100), QPoint(899, 699))) << "the right edge stays";
    VideoDialogProfile rest;
    rest.y = 50;
    rest.width = 400;
    rest.height = 200;
    rest.title = QStringLiteral("Renamed");
    rest.window_decoration = true;
    rest.status_visible = false;
    rest.live_frame_color = QColor(QStringLiteral("no colour")); // carried as it is: invalid
    rest.import_frame_color = QColor(7, 8, 9);
    rest.playback_frame_color = QColor(1, 2, 3);
    rest.dialog_background_color = QColor(4, 5, 6);
    // Position and size are tried on their own first. Afterwards the geometry is set back, and the
    // same values arrive again together with the new title, flags and colours.
    VideoDialogProfile place;
    place.y = rest.y;
    place.width = rest.width;
    place.height = rest.height;
    cam->setDialogProfile(place);
    EXPECT_EQ(cam->geometry(), QRect(300, 50, 400, 200));
    cam->setGeometry(0, 0, 1280, 1024);
    // One live and one recorded tile exist before the profile is applied, so the colours must
    // reach tiles already on view, each by its kind.
    VideoGroup two(QStringLiteral("G"), { "a", "b(S)" }, false);
    cam->showGroup(&two, QString());
    cam->setDialogProfile(rest);
    EXPECT_EQ(cam->windowTitle(), QStringLiteral("Renamed"));
    // A created window gets the system menu bit from the toolkit along with its buttons.
    EXPECT_EQ(int(cam->windowFlags() & ~Qt::WindowSystemMenuHint), 0x0A00D001);
    EXPECT_TRUE(cam->isVisible()) << "shown again after the new flags";
    EXPECT_EQ(cam->palette().color(QPalette::Active, QPalette::Window), QColor(4, 5, 6));
    VideoPlayer* live = tileOf(cam, QStringLiteral("a"));
    VideoPlayer* recorded = tileOf(cam, QStringLiteral("b(S)"));
    ASSERT_TRUE(live && recorded);
    EXPECT_FALSE(live->palette().color(QPalette::Active, QPalette::Window).isValid());
    EXPECT_EQ(recorded->palette().color(QPalette::Active, QPalette::Window), QColor(1, 2, 3));
    EXPECT_FALSE(live->findChild<QLabel*>(QStringLiteral("label"))->isVisible());

    // New window flags alone would show the dialog again, as seen above. With visible set to false
    // it has to stay hidden after the change of flags.
    VideoDialogProfile hidden;
    hidden.visible = false;
    hidden.window_decoration = false;
    cam->setDialogProfile(hidden);
    EXPECT_FALSE(cam->isVisible());
    EXPECT_EQ(int(cam->windowFlags()), 0x02000801);
    // New tiles take the stored values.
    cam->showStream(QStringLiteral("c"), QString(), false, false);
    VideoPlayer* fresh = tileOf(cam, QStringLiteral("c"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->isVisible());
    EXPECT_FALSE(fresh->palette().color(QPalette::Active, QPalette::Window).isValid());
    // Asks whether the label would show if the tile did. Plain isVisible() would be false in a
    // hidden dialog anyway and say nothing about the stored status setting.
    EXPECT_FALSE(fresh->findChild<QLabel*>(QStringLiteral("label"))->isVisibleTo(fresh));
}

// Receivers of the menu's signals may rebuild the profile (deleting the menu's entries) or delete
// the dialog: the entry is marked before, the group goes out as a copy, and nothing of the dialog
// is used after it went. A rebuild gives back exactly this dialog's reservation.
TEST_F(VideoDialogTest, MenuReceiversMayRebuildTheMenuOrDeleteTheDialog)
{
    install("[General]\nMaximumVideoDialogs=24\n");
    // First down to 0, whatever the counter held, then up to 5 for tiles reserved elsewhere. Every
    // later check expects these 5 to be left untouched.
    VideoDialog::changeMenuTileCount(-100);
    VideoDialog::changeMenuTileCount(5); // elsewhere
    const QList<VideoGroup> profile{ VideoGroup(QStringLiteral("A"), { "a1", "a2" }, false),
        VideoGroup(QStringLiteral("B"), {}, true) };
    VideoDialog* cam = dialog(QStringLiteral("Cam"));
    cam->setProfile(profile);
    QList<VideoGroup> received;
    QObject::connect(cam, &VideoDialog::menuChooseStreamOverview, cam, [&](const VideoGroup& group, const QString&) {
        // The rebuild comes before the group is read on purpose: a reference into the dialog's own
        // profile would be stale by then, a copy still holds a1 and a2.
        cam->setProfile({ VideoGroup(QStringLiteral("A"), { "x" }, false) });
        received.append(group);
    });
    QObject::connect(cam, &VideoDialog::menuChooseStream, cam, [&] { cam->setProfile(profile); });
    choose(cam, entry(submenu(cam, QStringLiteral("A")), QStringLiteral("a2")));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).streams, QStringList({ "a1", "a2" })) << "the group as chosen";
    // The choice raised the counter from 5 to 7 for A's two streams, and the rebuild inside the
    // receiver took exactly these two off again.
    EXPECT_EQ(currentTiles(), 5) << "the rebuild gave back this dialog's tiles only";
    // The receiver left a profile with only one group A, so the full one is needed again before B
    // can be chosen. There the counter goes from 5 to 6 and back.
    cam->setProfile(profile);
    choose(cam, entry(contextMenu(cam), QStringLiteral("B")));
    EXPECT_EQ(currentTiles(), 5);

    // Both ways through the slot: "B" is a plain entry without streams, "a1" an entry within a
    // submenu.
    for (const char* chosen : { "B", "a1" }) {
        SCOPED_TRACE(chosen);
        // Not created through dialog(), because the receiver deletes it and the fixture would
        // delete it a second time.
        QPointer<VideoDialog> doomed = new VideoDialog(QStringLiteral("Doomed"), &m_mapping);
        doomed->setProfile(profile);
        // Connected without a context object. The dialog dies inside its own emission, so the slot
        // must return without touching a member or emitting anything more.
        QObject::connect(doomed, &VideoDialog::menuStateChanged, [&] { delete doomed.data(); });
        QAction* action = entry(contextMenu(doomed), QString::fromLatin1(chosen));
        if (!action)
            action = entry(submenu(doomed, QStringLiteral("A")), QString::fromLatin1(chosen));
        choose(doomed, action);
        EXPECT_TRUE(doomed.isNull());
    }
    // Empties the shared counter, so that the 5 tiles added at the start do not remain reserved.
    VideoDialog::changeMenuTileCount(-100);
}

} // namespace
