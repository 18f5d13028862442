#pragma once

#include <QColor>
#include <QWidget>

class FrameBuffer;
class ZOPWidget;

namespace ZOL_ImportGroup {

// The preview of the file selection page: a dark blue area hosting a presentation surface (OpenGL,
// planes uploaded directly) while video is enabled. Takes all the room its layout gives. GUI
// thread only.
class VideoWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VideoWidget(QWidget* parent = nullptr);
    ~VideoWidget() override;

    // Creates the surface when there is none.
    void enableVideo();
    // Deletes the surface; the area shows the colour alone.
    void disableVideo();
    QSize sizeHint() const override;

    // The surface, null while video is disabled.
    ZOPWidget* surface() const { return m_surface; }

public slots:
    // The picture moves into the surface; dropped while video is disabled.
    void slotFrameDecoded(FrameBuffer* framePtr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createSurface();

    QColor m_color { QStringLiteral("darkblue") };
    ZOPWidget* m_surface = nullptr;
};

} // namespace ZOL_ImportGroup
