// The file selection page on real files: rows from the oldest to the newest between the two fixed
// rows, duplicate names discarded, ticks by clicks in the open list, the Next button, the state
// icons while a file is indexed, the position texts, and rescans that keep their decoders.
#include "EventLoopHelpers.h"
#include "EncodedVideo.h"
#include "ImportFixtures.h"
#include "LogCapture.h"

#include "import/MediaFileDecoder.h"
#include "import/PositionSlider.h"
#include "import/SelectWidget.h"
#include "import/ZOL_ImportGroupVideoWidget.h"

#include "videopresentation/ZOPWidget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Includes the two fixed rows, so four listed files give six texts.
QStringList rowTexts(const QComboBox* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->itemText(row));
    return texts;
}

// Reads the pixel in the middle of the 22x22 icon, which is enough to tell the state colours
// apart.
QRgb iconPixel(const QComboBox* list, int row)
{
    const QIcon icon = list->itemIcon(row);
    return icon.pixmap(22, 22).toImage().pixel(11, 11);
}

// Sets the modification time, read by the touch tool as local time. A failed assertion in here
// leaves only this helper, not the calling test.
void touch(const QString& path, const char* date)
{
    QString error;
    runForBytes(QStringLiteral("touch"), { "-d", date, path }, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
}

// Releases the mouse over a row of the open list at x.
void releaseOnRow(QComboBox* list, int row, int x)
{
    // Sends the release alone, without a press. The point is given in viewport coordinates: y is
    // the middle of the row, and x decides whether the click ticks the row or chooses it. The list
    // must be laid out for the rectangle to be valid.
    QAbstractItemView* view = list->view();
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, rect.center().y()));
}

// Gives every test a directory with five real files and a shown page that has not scanned anything
// yet. Two of the files, in different directories, share the shown name h264aac, so a recursive
// scan lists four.
class SelectWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QString error;
        const QString mp4 = ImportMedia::make(m_dir, "mp4", &error);
        ASSERT_FALSE(mp4.isEmpty()) << qPrintable(error);
        const QString mpg = ImportMedia::make(m_dir, "mpg", &error);
        ASSERT_FALSE(mpg.isEmpty()) << qPrintable(error);
        // The same video under the ending LRV, which is shown as "h264aac LR" and therefore does
        // not clash with the mp4.
        ASSERT_TRUE(QFile::copy(mp4, m_dir.filePath(QStringLiteral("h264aac.LRV"))));
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("sub")));
        ASSERT_TRUE(QFile::copy(mp4, m_dir.filePath(QStringLiteral("sub/h264aac.mkv"))));
        // One frame lasts 1001/30000 s, about 33.37 ms, which lets a test check position texts at
        // a rate that is not a whole number.
        const QString ntsc = m_dir.filePath(QStringLiteral("ntsc.mp4"));
        ASSERT_TRUE(EncodedVideo::make(ntsc,
            EncodedVideo::testSource(QSize(320, 240), 30, 30)
                + QStringList { "-r", "30000/1001", "-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p" },
            &error))
            << qPrintable(error);
        // The dates are a day apart and set after all copies are made, since they decide the order
        // of the rows. The duplicate in "sub" is newer than the mp4, so the mp4 is the one that
        // stays.
        touch(mpg, "2020-01-01 10:00");
        touch(mp4, "2020-01-02 10:00");
        touch(m_dir.filePath(QStringLiteral("h264aac.LRV")), "2020-01-03 10:00");
        touch(m_dir.filePath(QStringLiteral("sub/h264aac.mkv")), "2020-01-04 10:00");
        touch(ntsc, "2020-01-05 10:00");
        m_mp4 = mp4;
        m_page = std::make_unique<SelectWidget>();
        m_page->resize(800, 600);
        m_page->show();
    }

    // Scans the directory tree and waits for the rebuild (which clears the model first and
    // fills it within the same call).
    void scan(bool recursive = true)
    {
        int rebuilds = 0;
        // Connected before addDir(), so a rebuild that happened within that call would be counted
        // too.
        const QMetaObject::Connection counting = QObject::connect(
            m_page->fileList()->model(), &QAbstractItemModel::modelReset, [&rebuilds] { ++rebuilds; });
        m_page->addDir(m_dir.path(), recursive);
        const bool rebuilt = waitUntil([&] { return rebuilds > 0; });
        // The handler refers to the local counter, so it is removed before the assertion below can
        // leave this function.
        QObject::disconnect(counting);
        ASSERT_TRUE(rebuilt);
    }

    QTemporaryDir m_dir;
    QString m_mp4;
    LogCapture m_log;
    // Declared last and so destroyed first, while the directory with the files still exists.
    std::unique_ptr<SelectWidget> m_page;
};

// A single long run in which each step starts from the state the previous one left, so moving a
// step changes what the later ones see.
TEST_F(SelectWidgetTest, RowsTicksIconsAndPositions)
{
    scan();
    QComboBox* list = m_page->fileList();
    EXPECT_EQ(rowTexts(list),
        (QStringList { "Alle auswählen ...", "mpeg2mp2", "h264aac", "h264aac LR", "ntsc", "Alle abwählen ..." }));
    const QString duplicate = m_dir.filePath(QStringLiteral("sub/h264aac.mkv"));
    EXPECT_TRUE(m_log.contains(QtWarningMsg, QStringLiteral("\"") + duplicate + QStringLiteral("\" ) available")))
        << qPrintable(m_log.messages(QtWarningMsg).join('\n'));
    EXPECT_TRUE(m_log.contains(QtWarningMsg, QStringLiteral("\"") + duplicate + QStringLiteral("\"  discarded")));
    EXPECT_FALSE(m_page->nextButton()->isEnabled());
    EXPECT_TRUE(list->itemData(2, Qt::ToolTipRole).toString().endsWith(QStringLiteral(": ") + m_mp4));

    // The first file became current and is being indexed: yellow, then green with its picture.
    EXPECT_EQ(list->currentIndex(), 1);
    // Rows that have not been current yet are grey. The first file's row is left out, because its
    // indexing is already under way.
    for (int row : { 2, 3, 4 })
        EXPECT_EQ(iconPixel(list, row), QColor(QStringLiteral("grey")).rgb()) << row;
    list->setCurrentIndex(2);
    EXPECT_EQ(iconPixel(list, 2), QColor(QStringLiteral("yellow")).rgb());
    // The row's decoder becomes the current one only when the file is open, so until then the icon
    // above is yellow.
    ASSERT_TRUE(waitUntil([&] { return m_page->currentDecoder() == m_page->decoderAt(2); }, 60000));
    EXPECT_EQ(iconPixel(list, 2), QColor(QStringLiteral("green")).rgb());
    // The file has 25 frames a second, so its last frame, 124, starts at 124 * 40 = 4960 ms. Frame
    // 42 below is at 1680 ms in the same way.
    EXPECT_EQ(m_page->endField()->text(), QStringLiteral("[00124] 00:00:04:960"));
    EXPECT_EQ(m_page->startField()->text(), QStringLiteral("[00000] 00:00:00:000"));
    m_page->positionSlider()->setValue(42);
    EXPECT_EQ(m_page->startField()->text(), QStringLiteral("[00042] 00:00:01:680"));

    list->setCurrentIndex(4);
    ASSERT_TRUE(waitUntil([&] { return m_page->currentDecoder() == m_page->decoderAt(4); }, 60000));
    m_page->positionSlider()->setValue(1);
    // 33.37 ms, shown in whole milliseconds.
    EXPECT_EQ(m_page->startField()->text(), QStringLiteral("[00001] 00:00:00:033"));

    // Ticks by clicks in the open list.
    list->showPopup();
    QStyleOptionButton option;
    // The width comes from the style in use, so the clicks hit the tick area whatever its size.
    // The row is clicked near the left edge, at 3, and near the right one, at the width plus 2;
    // both must toggle it.
    const int tickWidth = m_page->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, nullptr).width();
    releaseOnRow(list, 2, 3);
    EXPECT_EQ(list->itemData(2, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_TRUE(m_page->nextButton()->isEnabled());
    releaseOnRow(list, 2, tickWidth + 2);
    EXPECT_EQ(list->itemData(2, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_FALSE(m_page->nextButton()->isEnabled());
    releaseOnRow(list, 3, 2); // left of the tick area: chosen for the preview, not ticked
    EXPECT_EQ(list->itemData(3, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_EQ(list->currentIndex(), 3);
    // The fixed rows act on all files at once: the first ticks rows 1 to 4, the last, row 5,
    // unticks them. Next follows, as it needs at least one tick.
    releaseOnRow(list, 0, 40);
    for (int row = 1; row <= 4; ++row)
        EXPECT_EQ(list->itemData(row, Qt::CheckStateRole).toInt(), int(Qt::Checked)) << row;
    EXPECT_TRUE(m_page->nextButton()->isEnabled());
    releaseOnRow(list, 5, 40);
    for (int row = 1; row <= 4; ++row)
        EXPECT_EQ(list->itemData(row, Qt::CheckStateRole).toInt(), int(Qt::Unchecked)) << row;
    EXPECT_FALSE(m_page->nextButton()->isEnabled());
    list->hidePopup();

    // The ticked files as import items.
    releaseOnRow(list, 1, 3);
    releaseOnRow(list, 3, 3);
    std::vector<ImportVideoTableModel::Item> items;
    m_page->getSelectedItems(&items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].displayName, QStringLiteral("mpeg2mp2"));
    EXPECT_EQ(items[1].displayName, QStringLiteral("h264aac LR"));
    EXPECT_EQ(items[1].path, m_dir.filePath(QStringLiteral("h264aac.LRV")));
    // The file was dated 10:00 local time, while the item carries the time in UTC.
    EXPECT_EQ(items[0].fileTime, QDateTime(QDate(2020, 1, 1), QTime(10, 0), Qt::LocalTime).toUTC());
    EXPECT_TRUE(items[0].knownStart.isNull());

    // The page after "Neu" or "Stop": nothing ticked, Next off, the first file current, the
    // slider at its start; getting the items then gives none.
    m_page->resetPage();
    for (int row = 1; row <= 4; ++row)
        EXPECT_EQ(list->itemData(row, Qt::CheckStateRole).toInt(), int(Qt::Unchecked)) << row;
    EXPECT_FALSE(m_page->nextButton()->isEnabled());
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(m_page->positionSlider()->value(), 0);
    items.clear();
    m_page->getSelectedItems(&items);
    EXPECT_TRUE(items.empty());

    // A second scan unticks everything and keeps the decoders (the opened one stays green).
    MediaFileDecoder* opened = m_page->decoderAt(2);
    scan();
    EXPECT_EQ(m_page->decoderAt(2), opened);
    EXPECT_EQ(iconPixel(list, 2), QColor(QStringLiteral("green")).rgb());
    EXPECT_FALSE(m_page->nextButton()->isEnabled());
    EXPECT_EQ(rowTexts(list).size(), 6);
}

// Compares the preview on the screen with ffmpeg's decode of frame 0, scaled to the same size. The
// conversion to RGB, the scaling and the placing in the surface are thus checked together.
TEST_F(SelectWidgetTest, PreviewShowsTheFirstKeyFrame)
{
    // The picture is read back from the screen, so the window has to be visible first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_page.get()));
    scan();
    QComboBox* list = m_page->fileList();
    list->setCurrentIndex(2);
    ASSERT_TRUE(waitUntil([&] { return m_page->currentDecoder() == m_page->decoderAt(2); }, 60000));
    ZOPWidget* surface = m_page->preview()->surface();
    ASSERT_NE(surface, nullptr);
    const QImage screen = screenOf(surface);

    // The whole 4:3 picture fitted into the surface, centred.
    const double scale = std::min(surface->width() / 320.0, surface->height() / 240.0);
    const QSize shown(int(std::lround(320 * scale)), int(std::lround(240 * scale)));
    const QPoint offset((surface->width() - shown.width()) / 2, (surface->height() - shown.height()) / 2);
    QString error;
    const QByteArray rgb = runForBytes(QStringLiteral("ffmpeg"),
        { "-v", "error", "-nostdin", "-i", m_mp4, "-vf",
            QStringLiteral("select=eq(n\\,0),scale=%1:%2:flags=bilinear").arg(shown.width()).arg(shown.height()),
            "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", "-" },
        &error);
    // The loop below reads through plain pointers, so the reference must hold exactly three bytes
    // for each shown pixel.
    ASSERT_EQ(rgb.size(), shown.width() * shown.height() * 3) << qPrintable(error);

    // Mean absolute error per channel, the outermost 2 pixels left out (edge rounding).
    double sum[3] = {};
    long long samples = 0;
    for (int y = 2; y < shown.height() - 2; ++y) {
        // Starts at the picture's left edge: the free border is skipped, at three bytes a pixel.
        // The reference has no border and no padding between its rows.
        const uchar* line = screen.constScanLine(offset.y() + y) + 3 * offset.x();
        const uchar* ref = reinterpret_cast<const uchar*>(rgb.constData()) + std::ptrdiff_t(y) * shown.width() * 3;
        for (int x = 2; x < shown.width() - 2; ++x) {
            for (int c = 0; c < 3; ++c)
                sum[c] += std::abs(int(line[3 * x + c]) - int(ref[3 * x + c]));
            ++samples;
        }
    }
    // A surface too small to leave anything inside the 2 pixel margin would otherwise lead to a
    // division by zero.
    ASSERT_GT(samples, 0);
    // Checked for each channel, so a colour cast in one of them cannot be hidden by the other two.
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(sum[c] / samples, 3.0) << "channel " << c;
    std::printf("preview %dx%d in %dx%d: mean absolute error %.3f %.3f %.3f\n", shown.width(), shown.height(),
        surface->width(), surface->height(), sum[0] / samples, sum[1] / samples, sum[2] / samples);
}

// The mode is set before the scan, as it decides which files get a row. Only the file dated
// 2020-01-01 is left between the two fixed rows.
TEST_F(SelectWidgetTest, OldestOnlyInDetectionModeOne)
{
    m_page->setDetectionMode(ZOL_Import::DETECTION_MODE_OLDEST);
    scan();
    EXPECT_EQ(rowTexts(m_page->fileList()), (QStringList { "Alle auswählen ...", "mpeg2mp2", "Alle abwählen ..." }));
}

// Uses a page that never scanned, so there is no decoder to ask, and even the two fixed rows are
// missing from the list.
TEST(SelectWidgetTexts, PositionStringsAndOffsets)
{
    SelectWidget page;
    // Without a current file there is no frame rate: the time stays at zero.
    EXPECT_EQ(page.getPositionString(0), QStringLiteral("[00000] 00:00:00:000"));
    EXPECT_EQ(page.getPositionString(42), QStringLiteral("[00042] 00:00:00:000"));
    EXPECT_EQ(page.getMSecOffset(-5), 0);
    EXPECT_EQ(page.fileList()->count(), 0);
    EXPECT_FALSE(page.nextButton()->isEnabled());
    // The shown name ends at the first dot, not the last one, and the ending LRV is recognised in
    // small letters too.
    EXPECT_EQ(SelectWidget::shownName(QFileInfo(QStringLiteral("/m/a.b.mp4"))), QStringLiteral("a"));
    EXPECT_EQ(SelectWidget::shownName(QFileInfo(QStringLiteral("/m/clip.lrv"))), QStringLiteral("clip LR"));
}

} // namespace
