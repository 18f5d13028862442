// Frames per second the presentation surface paints from 1080p I420 pictures into a 960x540 window
// (direct and pixel-buffer engine; putFrame and a paint event, which draws through the engine at
// once, then glFinish) beside a plain QOpenGLWidget that uploads the same planes the same way and draws
// them with the same shader (context current, paintGL, glFlush, glFinish); and the upload of one picture (three
// glTexSubImage2D and glFinish) beside a memcpy of the same bytes. Needs an X display with OpenGL:
//     xvfb-run -a -s "-screen 0 1280x1024x24" build-rel/bin/bench_gl_presentation
#include "videopresentation/PainterEngineBase.h"
#include "videopresentation/ZOPWidget.h"

#include "streaming/FrameBuffer.h"

#include "common/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QPaintEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <QWindow>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const QSize kWindow(960, 540);

// A 1080p picture with gradients in every plane (reallocI420 pitches).
FrameBuffer picture()
{
    FrameBuffer frame;
    frame.reallocI420(kWidth, kHeight, kWidth, kHeight);
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? kWidth : kWidth / 2;
        const int h = p == 0 ? kHeight : kHeight / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame.getPlane(p)[y * frame.getPlanePitch(p) + x] = uchar(x + 3 * y + 50 * p);
    }
    return frame;
}

// Shows the window and waits until it is exposed: repaints of a hidden window draw nothing.
bool showExposed(QWidget* widget)
{
    widget->show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (widget->windowHandle() && widget->windowHandle()->isExposed())
            return true;
    }
    return false;
}

int planeBytes()
{
    return kWidth * kHeight * 3 / 2;
}

void paintSurface(benchmark::State& state, ZOP_PAINT_ENGINE engine)
{
    ZOPWidget surface(nullptr, Qt::FramelessWindowHint, engine);
    surface.setGeometry(QRect(QPoint(0, 0), kWindow));
    QWidget* child = surface.paintEngineObject()->getRenderTargetChild();
    if (!showExposed(&surface) || !child) {
        state.SkipWithError("no OpenGL");
        return;
    }
    auto* glChild = qobject_cast<QOpenGLWidget*>(child);
    FrameBuffer frame = picture();
    for (auto _ : state) {
        surface.putFrame(frame);
        // The surface's repaint, delivered at once: its paint handling draws through the engine, whose
        // render child draws outside its own paint event. (QWidget::repaint would skip the surface:
        // its opaque child covers it, and the child's own repaints wait for the window's update timer.)
        QPaintEvent paint(surface.rect());
        QCoreApplication::sendEvent(&surface, &paint);
        glChild->makeCurrent();
        glChild->context()->functions()->glFinish();
        // The picture comes back for the next round instead of being copied.
        frame = *surface.paintEngineObject()->getFrameBuffer();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ZOPWidgetDirect(benchmark::State& state)
{
    paintSurface(state, ZOP_PAINT_ENGINE_OPENGL);
}

void BM_ZOPWidgetPixelBuffers(benchmark::State& state)
{
    paintSurface(state, ZOP_PAINT_ENGINE_OPENGL_PBO);
}

// The plain widget: three luminance textures, the library's video shader, one quad.
class PlainVideoWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
public:
    const FrameBuffer* frame = nullptr;

    // As the surface's render widget paints outside a paint event: context current, paintGL, flush.
    void drawNow()
    {
        makeCurrent();
        paintGL();
        glFlush();
    }

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        m_program.addShaderFromSourceFile(QOpenGLShader::Vertex, ":/VideoRender.glslv");
        m_program.addShaderFromSourceFile(QOpenGLShader::Fragment, ":/VideoRender.glslf");
        m_program.bindAttributeLocation("a_position", 0);
        m_program.bindAttributeLocation("a_texcoord", 1);
        m_program.link();
        m_program.bind();
        m_program.setUniformValue("y_texture", 0);
        m_program.setUniformValue("u_texture", 1);
        m_program.setUniformValue("v_texture", 2);
        // Unit square to clip coordinates, y down.
        m_program.setUniformValue("mvp_matrix", QMatrix4x4(2, 0, 0, -1, 0, -2, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1));
        m_program.setUniformValue("yuv_to_rgb_matrix",
            QMatrix4x4(1.164384f, 0.0f, 1.792741f, -0.972945f, 1.164384f, -0.213249f, -0.532909f, 0.301483f,
                1.164384f, 2.112402f, 0.0f, -1.133402f, 0, 0, 0, 1));
        glGenTextures(3, m_textures);
        for (int i = 0; i < 3; ++i) {
            const int w = i == 0 ? kWidth : kWidth / 2;
            const int h = i == 0 ? kHeight : kHeight / 2;
            glBindTexture(GL_TEXTURE_2D, m_textures[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
        }
    }

    void paintGL() override
    {
        glClear(GL_COLOR_BUFFER_BIT);
        if (!frame)
            return;
        m_program.bind();
        for (int i = 0; i < 3; ++i) {
            glActiveTexture(GLenum(GL_TEXTURE0 + i));
            glBindTexture(GL_TEXTURE_2D, m_textures[i]);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, frame->getPlanePitch(i));
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, i == 0 ? kWidth : kWidth / 2, i == 0 ? kHeight : kHeight / 2,
                GL_LUMINANCE, GL_UNSIGNED_BYTE, frame->getPlane(i));
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        static const float kQuad[16] = { 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1 };
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, kQuad);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, kQuad + 2);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

private:
    QOpenGLShaderProgram m_program;
    GLuint m_textures[3] = {};
};

void BM_PlainQOpenGLWidget(benchmark::State& state)
{
    PlainVideoWidget widget;
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    format.setAlphaBufferSize(8);
    widget.setFormat(format);
    widget.setWindowFlags(Qt::FramelessWindowHint);
    widget.setGeometry(QRect(QPoint(0, 0), kWindow));
    if (!showExposed(&widget)) {
        state.SkipWithError("not exposed");
        return;
    }
    const FrameBuffer frame = picture();
    widget.frame = &frame;
    for (auto _ : state) {
        widget.drawNow();
        widget.context()->functions()->glFinish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_UploadPlanes(benchmark::State& state)
{
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.create();
    if (!context.create() || !context.makeCurrent(&surface)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    QOpenGLFunctions* gl = context.functions();
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const FrameBuffer frame = picture();
    GLuint textures[3];
    gl->glGenTextures(3, textures);
    for (int i = 0; i < 3; ++i) {
        gl->glBindTexture(GL_TEXTURE_2D, textures[i]);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, i == 0 ? kWidth : kWidth / 2,
            i == 0 ? kHeight : kHeight / 2, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    }
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            gl->glBindTexture(GL_TEXTURE_2D, textures[i]);
            gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, frame.getPlanePitch(i));
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, i == 0 ? kWidth : kWidth / 2, i == 0 ? kHeight : kHeight / 2,
                GL_LUMINANCE, GL_UNSIGNED_BYTE, frame.getPlane(i));
        }
        gl->glFinish();
    }
    gl->glDeleteTextures(3, textures);
    context.doneCurrent();
    state.SetBytesProcessed(state.iterations() * planeBytes());
}

void BM_MemcpyPlanes(benchmark::State& state)
{
    std::vector<char> from(std::size_t(planeBytes()), 7);
    std::vector<char> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * planeBytes());
}

BENCHMARK(BM_ZOPWidgetDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZOPWidgetPixelBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainQOpenGLWidget)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    return runBenchmarks(argc, argv);
}
