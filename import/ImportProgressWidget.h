#pragma once

#include "ImportVideoTableModel.h"
#include "StartStopNextPushButton.h"
#include "VideoFileImporterWorker.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QTableView;
class VideoFileDurationProberThread;
class VideoFileImporterThread;

// The import page: the files to import with their start and end times (probed in the background,
// start times correctable), the name to import them under (typed or chosen from the known import
// channels), and the import of the files one after the other with a progress bar per row and a
// question when a file fails while the page is shown. The question waits in no event loop of its
// own: the page may be released or deleted while it is open, and its answer continues the import.
// GUI thread only; the probing and the imports run in threads of their own and report back through
// queued signals.
class ImportProgressWidget : public QWidget
{
    Q_OBJECT

public:
    // recording and context are read, as they are then, each time an import starts.
    ImportProgressWidget(
        std::shared_ptr<const QString> recording, std::shared_ptr<const QString> context, QWidget* parent);
    ~ImportProgressWidget() override;

    // Shows the files, reports each one as not being imported and starts measuring their durations.
    void setImportItems(std::vector<ImportVideoTableModel::Item>&& items);
    void setImportChannels(const QStringList& channels);
    // Ends a running import and empties the page.
    void releaseImport();
    void setBorderBackgroundColor(const QColor& color);
    // Imports the row, or the next row that can be imported.
    void startImport(int row);

signals:
    void sigBackClicked();
    void sigStopClicked();
    void sigNewClicked();
    // state 1 when the import of the file starts, 0 when it ends (and for every file listed).
    void signalMediaFile(const QString& qstrFile, int state);

public slots:
    void slotBackClicked();
    void slotStartImportClicked();
    void slotStopImportClicked();
    void slotNewImportClicked();
    void slotSetVideoFileDuration(int index, qint64 durationMS);
    void slotVideoFileDurationProbingDone();
    void slotOneImportDone(VideoFileImporterWorker::IMPORT_RESULT result, quint64 instanceId);
    void slotImportProgress(double progress, quint64 instanceId);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    enum ANSWER
    {
        ANSWER_RETRY,
        ANSWER_NEXT,
        ANSWER_CANCEL
    };

    void createLayout();
    void connectControls();
    void syncNameToChannel(const QString& text);
    void runChannelCheck();
    // The row of the current importer thread, or -1.
    int importerRow() const;
    void finishRow(int row, int progress);
    void moveToNextRowOrFinish(int row);
    // Open the question about the failed row; its answer comes to answerQuestion.
    void askAfterProcessingError(int row);
    void askAfterServerFailure(int row);
    void ask(QMessageBox* box, int row, QAbstractButton* retry, QAbstractButton* next);
    void answerQuestion(int row, ANSWER answer);
    // Closes an open question without an answer.
    void dropQuestion();

    ImportVideoTableModel* m_model;
    QTableView* m_view;
    QLineEdit* m_nameField;
    QComboBox* m_channelBox;
    bool m_channelCheckPending = false;
    QPushButton* m_backButton;
    StartStopNextPushButton* m_startButton;
    QColor m_borderColor;
    bool m_synchronising = false;
    std::unique_ptr<VideoFileImporterThread> m_importer; // carries the property "importIndex"
    std::shared_ptr<const QString> m_recording;
    std::shared_ptr<const QString> m_context;
    std::unique_ptr<VideoFileDurationProberThread> m_prober;
    // Reports of an earlier prober that were on their way when it was replaced are ignored.
    quint64 m_proberGeneration = 0;
    QPointer<QMessageBox> m_question; // a child while open
};
