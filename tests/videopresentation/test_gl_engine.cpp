// The OpenGL engine drawing on an Xvfb of this test's own (Mesa llvmpipe), read back from the
// screen: the toolkit's own grabs of an OpenGL widget show what its repaints draw (black), the
// screen shows what the surface painted. ffmpeg's conversion is the oracle for the colours.
#include "videopresentation/GLVideoRenderWidget.h"
#include "videopresentation/PainterEngineBase.h"
#include "videopresentation/ZOPWidget.h"

#include "LogCapture.h"
#include "RawVideo.h"
#include "ScreenPictures.h"
#include "VideoFrames.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class GLEngineTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The smooth test picture (blurred, so that the check is the colour matrix rather than the
    // chroma interpolation), as yuv420p.
    QByteArray picture(QSize size)
    {
        QString error;
        const QByteArray yuv = RawVideo::testPicture(m_dir.path(), size, "yuv420p", &error, "gblur=sigma=3");
        EXPECT_EQ(yuv.size(), size.width() * size.height() * 3 / 2) << qPrintable(error);
        return yuv;
    }

    // ffmpeg's full-range RGB of the picture through the given studio-range matrix.
    QByteArray reference(const QByteArray& yuv, QSize size, const QString& matrix)
    {
        QString error;
        const QByteArray rgb = rgbThroughMatrix(m_dir.path(), yuv, size, matrix, &error);
        EXPECT_EQ(rgb.size(), size.width() * size.height() * 3) << qPrintable(error);
        return rgb;
    }

    // A frameless top-level surface at the screen's origin, shown and exposed.
    std::unique_ptr<ZOPWidget> surface(QSize size, ZOP_PAINT_ENGINE engine = ZOP_PAINT_ENGINE_AUTO)
    {
        auto widget = std::make_unique<ZOPWidget>(nullptr, Qt::FramelessWindowHint, engine);
        widget->setGeometry(QRect(QPoint(0, 0), size));
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        return widget;
    }

    static FrameBuffer frameOf(const QByteArray& yuv, QSize size, bool yv12 = false)
    {
        return yuv420Frame(yuv, size, yv12 ? FOURCC_YV12 : FOURCC_I420);
    }

    // "YV12" whose V and U planes have different pitches, with gaps between the planes.
    static FrameBuffer yv12UnequalPitches(const QByteArray& yuv, QSize size)
    {
        const int w = size.width();
        return yuv420Frame(yuv, size, FOURCC_YV12, { w + 32, w / 2 + 16, w / 2 + 48 }, 64);
    }

    // The parts of the one case below, each on a surface of its own.
    void convertsWithBt601UpTo576RowsAndBt709Above();
    void yv12AndPixelBufferUploadsDrawTheSamePicture();
    void backColourBarsPainterModesAndRefusedFrames();
    void overlayBoxesShowWhereComputedAndEmptyTextsDrawNothing();
    void paintEngineSwitchKeepsEngineObjectPictureAndTexts();

    QTemporaryDir m_dir;
};

struct MatrixCase
{
    QSize size;
    const char* matrix; // the one the engine must use
    const char* other; // the one it must not
};

const MatrixCase kMatrices[] = {
    { { 704, 576 }, "bt601", "bt709" },
    { { 1280, 720 }, "bt709", "bt601" },
};

void GLEngineTest::convertsWithBt601UpTo576RowsAndBt709Above()
{
    for (const MatrixCase& c : kMatrices) {
        SCOPED_TRACE(c.matrix);
        const QByteArray yuv = picture(c.size);
        const std::unique_ptr<ZOPWidget> widget = surface(c.size);
        widget->setDisplayMode(ZOP_DISPLAY_MODE_STRETCH, false);
        FrameBuffer frame = frameOf(yuv, c.size);
        widget->putFrame(frame);
        const QImage screen = screenOf(*widget);
        ASSERT_EQ(screen.size(), c.size);

        const Difference right = compare(screen, reference(yuv, c.size, c.matrix));
        EXPECT_LE(right.worstMean(), 1.0);
        EXPECT_LE(right.percentile99, 6);
        const Difference wrong = compare(screen, reference(yuv, c.size, c.other));
        EXPECT_TRUE(wrong.worstMean() > 1.0 || wrong.percentile99 > 6)
            << "the other matrix is not told apart: " << wrong.worstMean() << " " << wrong.percentile99;
        std::printf("%s %dx%d: mean %.3f %.3f %.3f, 99th percentile %d; %s: mean %.3f, 99th percentile %d\n",
            c.matrix, c.size.width(), c.size.height(), right.meanAbsolute[0], right.meanAbsolute[1],
            right.meanAbsolute[2], right.percentile99, c.other, wrong.worstMean(), wrong.percentile99);
    }
}

void GLEngineTest::yv12AndPixelBufferUploadsDrawTheSamePicture()
{
    const QSize size(704, 576);
    const QByteArray yuv = picture(size);
    const std::unique_ptr<ZOPWidget> widget = surface(size);
    widget->setDisplayMode(ZOP_DISPLAY_MODE_STRETCH, false);
    FrameBuffer i420 = frameOf(yuv, size);
    widget->putFrame(i420);
    const QImage direct = screenOf(*widget);

    FrameBuffer yv12 = frameOf(yuv, size, true);
    widget->putFrame(yv12);
    EXPECT_TRUE(screenOf(*widget) == direct) << "YV12";
    FrameBuffer unequal = yv12UnequalPitches(yuv, size);
    widget->putFrame(unequal);
    EXPECT_TRUE(screenOf(*widget) == direct) << "YV12 with unequal chroma pitches";

    ASSERT_TRUE(widget->setPaintEngine(ZOP_PAINT_ENGINE_OPENGL_PBO, false));
    EXPECT_TRUE(screenOf(*widget) == direct) << "the picture moved to the pixel-buffer engine";
    FrameBuffer pboI420 = frameOf(yuv, size);
    widget->putFrame(pboI420);
    EXPECT_TRUE(screenOf(*widget) == direct) << "pixel buffers, I420";
    FrameBuffer pboUnequal = yv12UnequalPitches(yuv, size);
    widget->putFrame(pboUnequal);
    EXPECT_TRUE(screenOf(*widget) == direct) << "pixel buffers, YV12 with unequal chroma pitches";
}

void GLEngineTest::backColourBarsPainterModesAndRefusedFrames()
{
    const QSize size(704, 576);
    const QByteArray yuv = picture(size);
    const std::unique_ptr<ZOPWidget> widget = surface(QSize(1024, 576));
    const ZOL_ArgbColor back = 0xff206040;

    // No picture: the back colour (painter mode 0).
    widget->setBackColor(back, false);
    QImage screen = screenOf(*widget);
    EXPECT_EQ(otherThan(screen, back, screen.rect()), 0);

    // Fit mode, display size 768 x 576: bars of 128 columns on both sides.
    FrameBuffer frame = frameOf(yuv, size);
    frame.setDisplaySize(768, 576);
    widget->putFrame(frame);
    screen = screenOf(*widget);
    EXPECT_EQ(otherThan(screen, back, QRect(0, 0, 128, 576)), 0);
    EXPECT_EQ(otherThan(screen, back, QRect(896, 0, 128, 576)), 0);
    EXPECT_GT(otherThan(screen, back, QRect(128, 0, 768, 576)), 768 * 576 / 2);
    const QImage fitted = screen;

    // A "BGRA" frame is refused by the video texture: the previous picture stays.
    {
        LogCapture log;
        FrameBuffer bgra;
        bgra.reallocRGB32(704, 576);
        bgra.setDisplaySize(768, 576);
        std::memset(bgra.getData(), 0xff, std::size_t(bgra.getDataLength()));
        widget->putFrame(bgra);
        EXPECT_TRUE(screenOf(*widget) == fitted);
        EXPECT_TRUE(log.contains(QtWarningMsg, "GLVideoTexture::putFrame() failed; invalid fourcc 0x41524742"));
    }

    // Painter mode 2: the standby colour everywhere, no overlay.
    ZopTextOverlayItem item;
    item.setText(L"Kamera 1");
    item.backColor = item.textColor = 0xffff0000;
    EXPECT_TRUE(widget->setTextItems({ item }, false));
    widget->setPainterMode(ZOPWidget::PAINTER_MODE_STREAM_STOPPED, false);
    screen = screenOf(*widget);
    EXPECT_EQ(otherThan(screen, 0xff000080, screen.rect()), 0);
    // Back to 1: the stored picture shows again, with its overlay.
    widget->setPainterMode(ZOPWidget::PAINTER_MODE_STREAM_ACTIVE, false);
    screen = screenOf(*widget);
    EXPECT_EQ(otherThan(screen, back, QRect(900, 0, 124, 576)), 0);
    EXPECT_GT(otherThan(screen, 0xffff0000, screen.rect()), 0);
    EXPECT_LT(otherThan(screen, 0xffff0000, screen.rect()), 1024 * 576);

    // An empty picture: the no-picture colour, which is the standby colour while a stream is active.
    FrameBuffer empty;
    widget->putFrame(empty);
    screen = screenOf(*widget);
    EXPECT_EQ(otherThan(screen, 0xff000080, QRect(0, 300, 1024, 276)), 0);
}

void GLEngineTest::overlayBoxesShowWhereComputedAndEmptyTextsDrawNothing()
{
    const QSize size(704, 576);
    const QByteArray yuv = picture(size);
    const std::unique_ptr<ZOPWidget> widget = surface(size);
    widget->setDisplayMode(ZOP_DISPLAY_MODE_STRETCH, false);
    FrameBuffer frame = frameOf(yuv, size);
    widget->putFrame(frame);
    const QImage bare = screenOf(*widget);

    ZopTextOverlayItem empty;
    empty.setText(L"");
    empty.backColor = 0xffff0000;
    EXPECT_TRUE(widget->setTextItems({ empty, empty }, false));
    EXPECT_TRUE(screenOf(*widget) == bare);

    // A left-aligned box from x 0.25, text in its own back colour: a solid box at column 176, row 288.
    ZopTextOverlayItem item;
    item.setText(L"Kamera 1");
    item.x = 0.25;
    item.y = 0.5;
    item.width = 0.5;
    item.backColor = item.textColor = 0xffff0000;
    item.font = ZopFontDescr(L"DejaVu Sans", 0.05, ZOP_FONT_WEIGHT_NORMAL, false, false);
    EXPECT_TRUE(widget->setTextItems({ item }, false));
    const QImage screen = screenOf(*widget);
    int left = size.width();
    int top = size.height();
    int right = -1;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if ((screen.pixel(x, y) & 0xffffff) == 0xff0000) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
            }
    EXPECT_EQ(left, 176);
    EXPECT_EQ(top, 288);
    EXPECT_GT(right, 176);
    EXPECT_LT(right, 528);
    // Outside the box the picture is untouched.
    int changedOutside = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            changedOutside += (y < 288 || x < 176 || x >= 528) && screen.pixel(x, y) != bare.pixel(x, y);
    EXPECT_EQ(changedOutside, 0);
}

void GLEngineTest::paintEngineSwitchKeepsEngineObjectPictureAndTexts()
{
    const QSize size(352, 288);
    const QByteArray yuv = picture(size);
    const std::unique_ptr<ZOPWidget> widget = surface(size);
    widget->setDisplayMode(ZOP_DISPLAY_MODE_STRETCH, false);
    FrameBuffer frame = frameOf(yuv, size);
    widget->putFrame(frame);
    ZopTextOverlayItem item;
    item.setText(L"Kamera 1");
    item.backColor = 0xff0000ff;
    EXPECT_TRUE(widget->setTextItems({ item }, false));
    const QImage before = screenOf(*widget);

    PainterEngineBase* engine = widget->paintEngineObject();
    QWidget* child = engine->getRenderTargetChild();
    ASSERT_NE(qobject_cast<GLVideoRenderWidget*>(child), nullptr);
    EXPECT_EQ(child->geometry(), QRect(QPoint(0, 0), size));
    EXPECT_TRUE(widget->setPaintEngine(ZOP_PAINT_ENGINE_OPENGL, true));
    EXPECT_EQ(widget->paintEngineObject(), engine);
    EXPECT_EQ(engine->getRenderTargetChild(), child);
    EXPECT_FALSE(widget->setPaintEngine(ZOP_PAINT_ENGINE_OPENGL, true));

    EXPECT_TRUE(widget->setPaintEngine(ZOP_PAINT_ENGINE_OPENGL_PBO, true));
    EXPECT_EQ(widget->paintEngineObject()->getType(), PaintEngineFactory::PAINT_ENGINE_OPENGL_PBO);
    EXPECT_EQ(widget->getImageSize(), ZOL_SIZE(352, 288));
    std::vector<ZopTextOverlayItem> items;
    widget->getTextItems(&items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_STREQ(items[0].getText(), L"Kamera 1");
    EXPECT_TRUE(screenOf(*widget) == before);
    EXPECT_TRUE(widget->setPaintEngine(ZOP_PAINT_ENGINE_OPENGL_PBO, true));

    // The render child follows the surface's size.
    widget->resize(400, 300);
    QTest::qWait(50);
    EXPECT_EQ(widget->paintEngineObject()->getRenderTargetChild()->geometry(), QRect(0, 0, 400, 300));
}

// One case, one X server and one OpenGL context for every part: each part of its own process
// started a server and Mesa again, which cost more than its drawing and reading back.
TEST_F(GLEngineTest, EveryPartOnOneScreen)
{
    {
        SCOPED_TRACE("ConvertsWithBt601UpTo576RowsAndBt709Above");
        convertsWithBt601UpTo576RowsAndBt709Above();
    }
    {
        SCOPED_TRACE("Yv12AndPixelBufferUploadsDrawTheSamePicture");
        yv12AndPixelBufferUploadsDrawTheSamePicture();
    }
    {
        SCOPED_TRACE("BackColourBarsPainterModesAndRefusedFrames");
        backColourBarsPainterModesAndRefusedFrames();
    }
    {
        SCOPED_TRACE("OverlayBoxesShowWhereComputedAndEmptyTextsDrawNothing");
        overlayBoxesShowWhereComputedAndEmptyTextsDrawNothing();
    }
    {
        SCOPED_TRACE("PaintEngineSwitchKeepsEngineObjectPictureAndTexts");
        paintEngineSwitchKeepsEngineObjectPictureAndTexts();
    }
}

} // namespace
