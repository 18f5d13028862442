#pragma once

#include "ZOL_Import.h"

#include "ConfigKey.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class ImportProgressWidget;
class QStackedWidget;
class SelectWidget;

// The import widget: the file selection page and the import page on a stack, and the lookup of
// the import channel that serves this workstation and user context in the configuration tree
// ("DatabaseCache/device_config"). Its "recording" value is what the import page records into;
// without it Next on the selection page is refused. GUI thread only.
class ZOLImport : public QWidget
{
    Q_OBJECT

public:
    explicit ZOLImport(QWidget* parent = nullptr);
    ~ZOLImport() override;

    // Stores the context and looks the channel up again. True.
    bool initialize(const QString& context, ZOL_Import::DETECTION_MODE mode, const QStringList& channelNames);
    bool mediaDirAdded(const QString& dir, bool recursive);
    void release();
    void releaseSession();
    // Whether a channel serves this workstation and context now (its "recording" not looked at).
    bool isAllowed() const;

    QColor getBorderBackgroundColor() const { return m_borderColor; }
    void setBorderBackgroundColor(const QColor& color);
    void getBorderContentsMargins(int* left, int* top, int* right, int* bottom) const;
    void setBorderContentsMargins(int left, int top, int right, int bottom);

    // For tests: the pages, and the recording found.
    SelectWidget* selectPage() const { return m_selectPage; }
    ImportProgressWidget* importPage() const { return m_importPage; }
    QStackedWidget* stack() const { return m_stack; }
    QString recording() const { return *m_recording; }

signals:
    void signalMediaFile(const QString& qstrFile, int state);

public slots:
    void slotConfigStateChanged(bool bConnected);
    void slotSelectNextPressed();
    void slotImportProgressBackClicked();
    void slotImportStopClicked();
    void slotImportNewClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The first channel entry serving this workstation and context: true with its definition.
    bool findChannel(QString* definition) const;
    void lookUpRecording();
    void showSelectPage();

    ConfigKey m_configKey;
    QStackedWidget* m_stack = nullptr;
    SelectWidget* m_selectPage = nullptr;
    ImportProgressWidget* m_importPage = nullptr;
    // Shared with the import page, which reads them when an import starts: written in place.
    std::shared_ptr<QString> m_context;
    std::shared_ptr<QString> m_recording;
    QColor m_borderColor;
};
