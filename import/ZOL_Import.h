#pragma once

// libZOL_Import: the import page of the video dialog. It finds video files on media directories
// and previews them (file selection page), lets the operator choose and time them, and transcodes
// and records them as tracks of a recording server (import page, importer and recording threads).
//
// Layer: above libZOL_VideoPresentation (the preview surface, "videopresentation/ZOPWidget.h"),
// libZOL_Streaming ("streaming/...") and libZOL_Util (bare includes). Callers outside include its
// headers with the folder: "import/ZOL_Import.h".
//
// Threads: the facade, both pages and the preview decoding run in the GUI thread. Per import
// widget one file detection thread; per opened file one index-building thread (lowest
// priority); per filling of the import page one duration prober; per imported file an importer
// and a recording thread. Results cross into the GUI thread as queued signals.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;
class ZOLImport;

// The import as the workstation sees it: created with the dialog as parent, its widget() put into
// the dialog's layout. GUI thread only.
class ZOL_Import : public QObject
{
    Q_OBJECT

public:
    // Which detected files the selection page lists.
    enum DETECTION_MODE : int
    {
        DETECTION_MODE_ALL = 0,
        DETECTION_MODE_OLDEST = 1 // only the file with the oldest modification time
    };

    explicit ZOL_Import(QWidget* parent);
    ~ZOL_Import() override;

    QWidget* widget() const;
    // The user context, a text not used, the channel names offered for imports and the mode. True.
    bool initialize(const QString& context, const QString& unused, const QStringList& channelNames,
        DETECTION_MODE mode);
    // Queues a scan of the directory (of its sub-directories too when recursive). True.
    bool mediaDirAdded(const QString& dir, bool recursive);
    // Ends a running import and shows the selection page.
    void release();
    // Whether an import channel serves this workstation and context now.
    bool isAllowed() const;

    QColor getBorderBackgroundColor() const;
    void setBorderBackgroundColor(const QColor& color);
    void getBorderContentsMargins(int* left, int* top, int* right, int* bottom) const;
    void setBorderContentsMargins(int left, int top, int right, int bottom);

signals:
    // state 1 when the import of the file starts, 0 when it ends.
    void signalMediaFile(const QString& qstrFile, int state);

public slots:
    void slotMediaFile(const QString& qstrFile, int state);

private:
    // Also a child of the parent widget, which may delete it first.
    QPointer<ZOLImport> m_importWidget;
};
