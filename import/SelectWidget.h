#pragma once

#include "FileDetectionThread.h"
#include "ImportVideoTableModel.h"
#include "ZOL_Import.h"

#include <QColor>
#include <QFileInfo>
#include <QWidget>

#include <vector>

class MediaFileDecoder;
class PositionSlider;
class QComboBox;
class QLineEdit;
class QPushButton;
class QStandardItem;
class QStandardItemModel;

namespace ZOL_ImportGroup {
class VideoWidget;
}

// The file selection page: the detected video files, oldest first, between the rows "select all"
// and "deselect all"; a tick per file to import; a preview of the chosen file with a position
// slider and the position as frame number and time; and the button to the import page. Each
// listed file has a decoder, opened when the file is first chosen; its row icon shows the
// decoder's state (grey, yellow, green, red). GUI thread only; detection results and open results
// arrive queued, pictures are decoded in this thread when the slider moves.
class SelectWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SelectWidget(QWidget* parent = nullptr);
    ~SelectWidget() override;

    bool addDir(const QString& dir, bool recursive);
    // The ticked files, top to bottom.
    void getSelectedItems(std::vector<ImportVideoTableModel::Item>* items);
    // Unticks all files, selects the first file and moves the slider to the start.
    void resetPage();
    // Removes the rows of the files directly in dir. True.
    bool removeDir(const QString& dir);
    QColor getBorderBackgroundColor() const { return m_borderColor; }
    void setBorderBackgroundColor(const QColor& color);
    void selectAllEntries(bool select);
    // The row's icon from its decoder's state.
    void updateState(int row);
    void updateState(const MediaFileDecoder* decoder);
    bool addEntry(MediaFileDecoder* decoder);
    void updatePositionView(int position, int last);
    // "[frame] hh:mm:ss:zzz", the time of the frame from the current frame rate.
    QString getPositionString(int frame) const;
    int getMSecOffset(int frame) const;

    // The detection thread carries the mode; a rebuild reads it.
    void setDetectionMode(ZOL_Import::DETECTION_MODE mode) { m_detection.setDetectionMode(mode); }

    // For tests and the import widget: the parts of the page.
    QComboBox* fileList() const { return m_list; }
    PositionSlider* positionSlider() const { return m_slider; }
    ZOL_ImportGroup::VideoWidget* preview() const { return m_preview; }
    QLineEdit* startField() const { return m_startField; }
    QLineEdit* endField() const { return m_endField; }
    QPushButton* nextButton() const { return m_nextButton; }
    // The decoder of a file row; null for other rows.
    MediaFileDecoder* decoderAt(int row) const;
    MediaFileDecoder* currentDecoder() const { return m_currentDecoder; }

    // The shown name of a file: its base name, " LR" appended for the suffix "lrv".
    static QString shownName(const QFileInfo& file);
    // The 22 x 22 icon colour of an open state.
    static QColor stateColor(int openState);

signals:
    void signalNext();

public slots:
    void slotOpened(const QString& qstrFile, bool bSuccess);
    void slotMediaFileSelected(int index);
    void slotSeek(int frame);
    void slotNext();
    void slotFileDetected(const QString& qstrFile);
    void slotFileDectionFinished(const QString& qstrDir);
    void slotCheckEnableNextBtn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void createLayout();
    bool isFileRow(int row) const;
    // The file row whose tool tip names the path; -1 when none.
    int rowOfPath(const QString& path) const;
    void discardDecoder(MediaFileDecoder* decoder);
    MediaFileDecoder* createDecoder(const QString& path);
    void setFieldText(QLineEdit* field, const QString& text);
    bool handleListRelease(int row, Qt::MouseButton button, const QPointF& position);

    MediaFileDecoder* m_currentDecoder = nullptr;
    int m_frameCount = 0;
    double m_frameRate = 0.0;
    FileDetectionThread m_detection;
    QColor m_borderColor;
    ZOL_ImportGroup::VideoWidget* m_preview = nullptr;
    FileDetectionThread::FileMap m_detectedFiles;
    QStandardItemModel* m_model = nullptr;
    QComboBox* m_list = nullptr;
    PositionSlider* m_slider = nullptr;
    QLineEdit* m_startField = nullptr;
    QLineEdit* m_endField = nullptr;
    QPushButton* m_nextButton = nullptr;
};
