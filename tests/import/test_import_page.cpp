// The import table and the import page: overlaps, start-time limits, the name and the channel
// box, and whole imports into the record server simulator with their dialogs, hidden or shown.
#include "EventLoopHelpers.h"
#include "ImportFixtures.h"

#include "TestInstallation.h"

#include "import/ImportDateTimeItemDelegate.h"
#include "import/ImportProgressDelegate.h"
#include "import/ImportProgressWidget.h"
#include "import/ImportVideoTableModel.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using Item = ImportVideoTableModel::Item;

const QDateTime kNoon(QDate(2020, 3, 1), QTime(12, 0), Qt::UTC);

Item itemAt(const QString& path, const QDateTime& start)
{
    return Item(path, QString(), QString(), QFileInfo(path).fileName(), start, QDateTime());
}

// A model of rows with known starts and durations (ms) that have been "probed".
std::unique_ptr<ImportVideoTableModel> modelOf(const QList<QPair<QDateTime, qint64>>& rows)
{
    auto model = std::make_unique<ImportVideoTableModel>(nullptr);
    std::vector<Item> items;
    for (int i = 0; i < rows.size(); ++i)
        items.push_back(itemAt(QStringLiteral("/media/file%1.mp4").arg(i), rows[i].first));
    model->setContents(std::move(items));
    for (int i = 0; i < rows.size(); ++i)
        model->setDuration(i, rows[i].second);
    model->checkForOverlaps();
    return model;
}

TEST(ImportTableTest, OverlapsAreHalfOpenAndMarked)
{
    const struct
    {
        const char* what;
        qint64 secondStartMs; // after the first start; the first lasts 10000 ms
        bool overlap;
    } cases[] = {
        { "touching", 10000, false },
        { "one millisecond shared", 9999, true },
        { "apart", 20000, false },
        { "same start", 0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = modelOf({ { kNoon, 10000 }, { kNoon.addMSecs(c.secondStartMs), 5000 } });
        EXPECT_EQ(model->isReadyForImport(), !c.overlap);
        for (int row = 0; row < 2; ++row) {
            const QString other = model->getItemAtRow(1 - row).displayName;
            EXPECT_EQ(model->data(model->index(row, 0), Qt::ToolTipRole).toString(),
                c.overlap ? QStringLiteral("Überlappung mit: ") + other : model->getItemAtRow(row).path);
            for (int column = 0; column < 4; ++column) {
                const QVariant colour = model->data(model->index(row, column), Qt::ForegroundRole);
                if (c.overlap && column < 3)
                    EXPECT_EQ(colour.value<QColor>(), QColor(255, 0, 0)) << column;
                else
                    EXPECT_FALSE(colour.isValid()) << column;
            }
        }
    }
}

TEST(ImportTableTest, CellsLimitsAndReadiness)
{
    auto model = modelOf({ { kNoon, 4000 }, { kNoon.addSecs(3), 4000 } });
    ASSERT_FALSE(model->isReadyForImport());
    QSignalSpy ready(model.get(), &ImportVideoTableModel::sigIsReadyForImportChanged);

    const QModelIndex start1 = model->index(1, 1);
    const QDateTime earliest(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime latest(QDate(2036, 2, 7), QTime(6, 28, 16), Qt::UTC);
    const struct
    {
        QModelIndex index;
        QVariant value;
        int role;
        bool accepted;
    } edits[] = {
        { start1, earliest.addMSecs(-1), Qt::EditRole, false },
        { start1, latest.addMSecs(1), Qt::EditRole, false },
        { start1, QDateTime(), Qt::EditRole, false },
        { start1, kNoon.addSecs(60), Qt::DisplayRole, false },
        { model->index(1, 3), 101, Qt::EditRole, false },
        { model->index(1, 3), -2, Qt::EditRole, false },
        { model->index(1, 3), QStringLiteral("x"), Qt::EditRole, false },
        { model->index(1, 3), -1, Qt::EditRole, true },
        { model->index(1, 3), 100, Qt::EditRole, true },
        { model->index(1, 0), QStringLiteral("name"), Qt::EditRole, false },
        { model->index(5, 1), kNoon, Qt::EditRole, false },
        { start1, earliest, Qt::EditRole, true },
        { start1, latest, Qt::EditRole, true },
    };
    for (const auto& e : edits)
        EXPECT_EQ(model->setData(e.index, e.value, e.role), e.accepted) << e.value.toString().toStdString();
    EXPECT_EQ(ready.count(), 1) << "the edit that ended the overlap";
    EXPECT_TRUE(model->isReadyForImport());
    EXPECT_EQ(model->data(model->index(1, 2), Qt::DisplayRole).toDateTime(), latest.addMSecs(4000));

    EXPECT_TRUE(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(model->index(0, 2)) & Qt::ItemIsEditable);
    model->setEditable(false);
    EXPECT_FALSE(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);

    // Waiting and failed rows: their texts, and a failed row does not hold the others back.
    auto probing = std::make_unique<ImportVideoTableModel>(nullptr);
    std::vector<Item> items { itemAt("/a.mp4", QDateTime()), itemAt("/b.mp4", kNoon) };
    items[0].fileTime = kNoon;
    probing->setContents(std::move(items));
    EXPECT_EQ(probing->data(probing->index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("Bitte warten..."));
    probing->setDuration(1, 2000);
    EXPECT_FALSE(probing->isReadyForImport()) << "row 0 is still being probed";
    probing->setDuration(0, -2);
    probing->setDuration(0, 1000); // only once
    EXPECT_EQ(probing->data(probing->index(0, 2), Qt::DisplayRole).toString(), QStringLiteral("Nicht verfügbar!"));
    EXPECT_EQ(probing->getItemAtRow(0).progress, -1);
    EXPECT_TRUE(probing->isReadyForImport());
    // A file without a known start ends at its modification time.
    auto byFileTime = std::make_unique<ImportVideoTableModel>(nullptr);
    std::vector<Item> one { itemAt("/c.mp4", QDateTime()) };
    one[0].fileTime = kNoon;
    byFileTime->setContents(std::move(one));
    byFileTime->setDuration(0, 1500);
    EXPECT_EQ(byFileTime->getItemAtRow(0).start, kNoon.addMSecs(-1500));
    EXPECT_TRUE(byFileTime->getItemAtRow(7).isNull());
}

// The progress cell: a red cell outside 0 to 100, a bar otherwise; the time cells: the date-time
// format, the waiting texts unchanged, and an editor held to the range of NTPTimestamp.
TEST(ImportTableTest, Delegates)
{
    auto model = modelOf({ { kNoon, 1000 } });
    ImportProgressDelegate progress(nullptr);
    const struct
    {
        int percent;
        bool red;
    } cells[] = { { -1, true }, { 0, false }, { 50, false }, { 100, false } };
    for (const auto& c : cells) {
        model->setProgressIndicator(0, c.percent);
        QImage image(200, 30, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        progress.paint(&painter, option, model->index(0, 3));
        painter.end();
        int redPixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                redPixels += image.pixel(x, y) == qRgb(255, 0, 0) ? 1 : 0;
        EXPECT_EQ(redPixels, c.red ? image.width() * image.height() : 0) << c.percent;
    }

    ImportDateTimeItemDelegate times(nullptr);
    const QDateTime value(QDate(2021, 12, 31), QTime(23, 59, 58, 7), Qt::UTC);
    EXPECT_EQ(times.displayText(value, QLocale::c()), QStringLiteral("31.12.2021 23:59:58.007"));
    EXPECT_EQ(times.displayText(QStringLiteral("Bitte warten..."), QLocale::c()), QStringLiteral("Bitte warten..."));
    QWidget parent;
    std::unique_ptr<QWidget> editor(times.createEditor(&parent, QStyleOptionViewItem(), model->index(0, 1)));
    auto* edit = qobject_cast<QDateTimeEdit*>(editor.get());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->timeSpec(), Qt::UTC);
    EXPECT_EQ(edit->minimumDateTime(), QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(edit->maximumDateTime(), QDateTime(QDate(2036, 2, 7), QTime(6, 28, 16), Qt::UTC));
    times.setEditorData(edit, model->index(0, 1));
    EXPECT_EQ(edit->dateTime(), kNoon);
    edit->setDateTime(value);
    times.setModelData(edit, model.get(), model->index(0, 1));
    EXPECT_EQ(model->getItemAtRow(0).start, value);
}

// Answers the modal dialogs: notes the last one's title, text and button texts and clicks the
// button with the next text of the list (the last one again once the list is used up; none of that
// text: closes the dialog).
class DialogAnswerer
{
public:
    explicit DialogAnswerer(const QStringList& buttons)
        : m_buttons(buttons)
    {
        m_clock.start();
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }

    int seen = 0;
    qint64 firstSeenMs = -1; // from construction
    QString title;
    QString text;
    QStringList buttons;

private:
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (++seen == 1)
            firstSeenMs = m_clock.elapsed();
        title = box->windowTitle();
        text = box->text();
        buttons.clear();
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            buttons.append(button->text());
            if (button->text() == m_buttons.value(std::min(seen, int(m_buttons.size())) - 1))
                chosen = button;
        }
        if (chosen)
            chosen->click();
        else
            box->reject();
    }

    QStringList m_buttons;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

class ImportPageTest : public ImportWithFileTest
{
protected:
    void SetUp() override
    {
        ImportWithFileTest::SetUp();
        if (HasFatalFailure())
            return;
        *m_context = RecordingSide::context();
        *m_recording = RecordingSide::recording();
        m_page = std::make_unique<ImportProgressWidget>(m_recording, m_context, nullptr);
        m_media = std::make_unique<QSignalSpy>(m_page.get(), &ImportProgressWidget::signalMediaFile);
        m_page->setImportChannels({ QStringLiteral("Cam1"), QStringLiteral("Hall") });
    }

    ImportVideoTableModel* model() const
    {
        return qobject_cast<ImportVideoTableModel*>(m_page->findChild<QTableView*>()->model());
    }
    StartStopNextPushButton* button() const { return m_page->findChild<StartStopNextPushButton*>(); }
    QLineEdit* nameField() const { return m_page->findChild<QLineEdit*>(); }
    QComboBox* channelBox() const { return m_page->findChild<QComboBox*>(); }

    // Fills the page with the files, one minute apart, and waits for the probing.
    void fill(const QStringList& paths)
    {
        std::vector<Item> items;
        for (int i = 0; i < paths.size(); ++i)
            items.push_back(itemAt(paths[i], kNoon.addSecs(60 * i)));
        m_page->setImportItems(std::move(items));
        ASSERT_TRUE(waitUntil([&] {
            for (int row = 0; row < model()->rowCount(); ++row)
                if (model()->getItemAtRow(row).duration == -1)
                    return false;
            return true;
        }));
        settle();
    }
    void typeName(const QString& name)
    {
        nameField()->setText(name);
        emit nameField()->textEdited(name);
    }
    QList<int> progress() const
    {
        QList<int> out;
        for (int row = 0; row < model()->rowCount(); ++row)
            out.append(model()->getItemAtRow(row).progress);
        return out;
    }
    bool waitForType(StartStopNextPushButton::BtnType type, int timeoutMs = 60000)
    {
        return waitUntil([&] { return button()->getBtnType() == type; }, timeoutMs);
    }
    QList<QPair<QString, int>> mediaReports() const
    {
        QList<QPair<QString, int>> out;
        for (const QList<QVariant>& args : *m_media)
            out.append({ args.at(0).toString(), args.at(1).toInt() });
        return out;
    }
    static void settle() { waitUntil([] { return false; }, 100); }

    std::shared_ptr<QString> m_context = std::make_shared<QString>();
    std::shared_ptr<QString> m_recording = std::make_shared<QString>();
    std::unique_ptr<ImportProgressWidget> m_page;
    std::unique_ptr<QSignalSpy> m_media;
};

TEST_F(ImportPageTest, NameAndChannelBoxInStepAndRefusedNames)
{
    typeName(QStringLiteral("  Hall "));
    EXPECT_EQ(channelBox()->currentText(), QStringLiteral("Hall"));
    EXPECT_EQ(nameField()->text(), QStringLiteral("  Hall ")) << "what was typed stays";
    typeName(QStringLiteral("hall"));
    EXPECT_EQ(channelBox()->currentIndex(), -1) << "case-sensitive";
    channelBox()->setCurrentIndex(0);
    EXPECT_EQ(nameField()->text(), QStringLiteral("Cam1"));

    fill({ m_file });
    ASSERT_TRUE(button()->isEnabled());
    const QString names[] = { QString(), QStringLiteral("   "), QStringLiteral("a/b"), QStringLiteral(".."),
        QStringLiteral("."), QStringLiteral("x\"y"), QStringLiteral("a\nb"), QStringLiteral("a\\b") };
    for (const QString& name : names) {
        m_log.clear();
        typeName(name);
        button()->click();
        settle();
        EXPECT_EQ(button()->getBtnType(), StartStopNextPushButton::BTN_START) << qPrintable(name);
        if (!name.trimmed().isEmpty()) {
            EXPECT_EQ(m_log.messages(QtWarningMsg).size(), 1) << qPrintable(name);
        }
    }
    EXPECT_EQ(m_side.server().acceptedControlConnections(), 0) << "no refused name reached the server";
    EXPECT_EQ(mediaReports(), (QList<QPair<QString, int>> { { m_file, 0 } }));
}

// Two files imported under a new name while the page is shown; the name joins the channel box once.
// Then a file that cannot be opened, with the dialog's "Nächste", and a server that is not
// available with "Abbrechen".
TEST_F(ImportPageTest, ImportsWithDialogsWhileShown)
{
    const QString second = m_dir.filePath(QStringLiteral("second.mp4"));
    ASSERT_TRUE(QFile::copy(m_file, second));
    m_page->show();
    fill({ m_file, second });
    typeName(QStringLiteral(" New Cam "));
    button()->click();
    EXPECT_EQ(button()->text(), QStringLiteral("Stop"));
    ASSERT_TRUE(waitForType(StartStopNextPushButton::BTN_NEW));
    EXPECT_EQ(button()->text(), QStringLiteral("Neu"));
    EXPECT_EQ(progress(), (QList<int> { 100, 100 }));
    EXPECT_EQ(channelBox()->findText(QStringLiteral("New Cam")), 2);
    EXPECT_EQ(channelBox()->count(), 3);
    EXPECT_EQ(mediaReports(),
        (QList<QPair<QString, int>> { { m_file, 0 }, { second, 0 }, { m_file, 1 }, { m_file, 0 }, { second, 1 },
            { second, 0 } }));
    QStringList paths;
    for (const RecordServerSimulator::ReceivedUnit& unit : m_side.server().receivedUnits())
        if (!paths.contains(unit.sdp.section(QStringLiteral("i=Import from "), 1).section('\r', 0, 0)))
            paths.append(unit.sdp.section(QStringLiteral("i=Import from "), 1).section('\r', 0, 0));
    EXPECT_EQ(paths, (QStringList { m_file, second }));
    button()->click(); // "Neu"
    EXPECT_EQ(model()->rowCount(), 0);

    // The second file vanishes after probing: the dialog offers to go on with the next row.
    const QString vanishing = m_dir.filePath(QStringLiteral("vanishing.mp4"));
    ASSERT_TRUE(QFile::copy(m_file, vanishing));
    fill({ vanishing, m_file });
    ASSERT_TRUE(QFile::remove(vanishing));
    typeName(QStringLiteral("Cam1"));
    {
        DialogAnswerer answer({ QStringLiteral("Nächste") });
        button()->click();
        ASSERT_TRUE(waitForType(StartStopNextPushButton::BTN_NEW));
        EXPECT_EQ(answer.seen, 1);
        EXPECT_EQ(answer.title, QStringLiteral("Import"));
        EXPECT_EQ(answer.text, QStringLiteral("Fehler bei der Verarbeitung von ") + vanishing);
        EXPECT_EQ(answer.buttons, (QStringList { "Wiederholen", "Nächste", "Abbrechen" }));
    }
    EXPECT_EQ(progress(), (QList<int> { -1, 100 }));
    button()->click();

    // A recording whose session is not active: result 2 and its dialog; "Wiederholen" imports the
    // file again with a new importer, "Abbrechen" stops.
    *m_recording = QStringLiteral("S9@127.0.0.1");
    QSignalSpy stopped(m_page.get(), &ImportProgressWidget::sigStopClicked);
    fill({ m_file });
    typeName(QStringLiteral("Cam1"));
    m_media->clear();
    DialogAnswerer answer({ QStringLiteral("Wiederholen"), QStringLiteral("Abbrechen") });
    button()->click();
    ASSERT_TRUE(waitUntil([&] { return stopped.count() == 1; }));
    EXPECT_EQ(answer.seen, 2);
    // The release that "Abbrechen" makes reports the file of the last importer once more.
    EXPECT_EQ(mediaReports(),
        (QList<QPair<QString, int>> { { m_file, 1 }, { m_file, 0 }, { m_file, 1 }, { m_file, 0 }, { m_file, 0 } }));
    EXPECT_EQ(answer.text, QStringLiteral("Aufzeichnungsserver nicht verfügbar"));
    EXPECT_EQ(answer.buttons, (QStringList { "Wiederholen", "Abbrechen" }));
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_EQ(button()->text(), QStringLiteral("Start"));
}

// The question waits in no event loop of its own: the click that led to it returns while it is
// open, and the page can be released or deleted meanwhile; the question goes with the import,
// and nothing of the import follows.
TEST_F(ImportPageTest, ReleasedOrDeletedWhileAsking)
{
    const QString vanishing = m_dir.filePath(QStringLiteral("vanishing.mp4"));
    for (const bool deleted : { false, true }) {
        SCOPED_TRACE(deleted ? "deleted" : "released");
        ASSERT_TRUE(QFile::copy(m_file, vanishing));
        m_page->show();
        fill({ vanishing, m_file });
        ASSERT_TRUE(QFile::remove(vanishing));
        typeName(QStringLiteral("Cam1"));
        button()->click();
        QPointer<QMessageBox> question;
        ASSERT_TRUE(waitUntil([&] { return (question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); }));
        EXPECT_EQ(question->text(), QStringLiteral("Fehler bei der Verarbeitung von ") + vanishing);
        if (deleted) {
            m_media.reset();
            m_page.reset();
        } else {
            m_page->releaseImport();
            EXPECT_EQ(model()->rowCount(), 0);
        }
        EXPECT_TRUE(waitUntil([&] { return !question; })) << "the question went with the import";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        settle();
        EXPECT_TRUE(m_side.server().receivedUnits().isEmpty()) << "no file imported after the question";
        if (!deleted) {
            EXPECT_EQ(button()->getBtnType(), StartStopNextPushButton::BTN_START);
            EXPECT_EQ(model()->rowCount(), 0);
        }
    }
}

// While the page is hidden a failing file is marked and the next one starts without a dialog; an
// unprobed row is skipped and nothing of it is stored; late and stale reports change nothing.
TEST_F(ImportPageTest, HiddenPageUnprobedRowsAndStaleReports)
{
    const QString missing = m_dir.filePath(QStringLiteral("missing.mp4"));
    *m_recording = QStringLiteral("S9@127.0.0.1");
    fill({ m_file, missing });
    EXPECT_EQ(model()->getItemAtRow(1).duration, -2);
    typeName(QStringLiteral("Cam1"));
    button()->click();
    ASSERT_TRUE(waitForType(StartStopNextPushButton::BTN_NEW));
    EXPECT_EQ(progress(), (QList<int> { -1, -1 }));
    EXPECT_EQ(m_side.server().acceptedControlConnections(), 0);

    m_page->slotImportProgress(0.5, 9999); // no importer has that id
    m_page->slotOneImportDone(VideoFileImporterWorker::IMPORT_RESULT_DONE, 9999);
    EXPECT_EQ(progress(), (QList<int> { -1, -1 }));
    button()->click();

    *m_recording = RecordingSide::recording();
    fill({ missing, m_file });
    typeName(QStringLiteral("Cam1"));
    button()->click();
    ASSERT_TRUE(waitForType(StartStopNextPushButton::BTN_NEW));
    EXPECT_EQ(progress(), (QList<int> { -1, 100 }));
    for (const RecordServerSimulator::ReceivedUnit& unit : m_side.server().receivedUnits())
        EXPECT_FALSE(unit.sdp.contains(missing));
}

// A recording server that takes units and never acknowledges them: once the acknowledgement
// deadline of the settings (here 500 ms, by default 30 s) has passed, the file's import fails.
// Shown, the page says so in the dialog of a recording failure; hidden, it marks the row failed
// and ends the import. The log names the unit and the deadline.
TEST_F(ImportPageTest, AServerThatNeverAcknowledgesFailsTheFileAfterTheDeadline)
{
    TestInstallation installation;
    ASSERT_TRUE(installation.writeConfigurationFile(
        QCoreApplication::applicationName() + ".conf", "[Import]\nacknowledgementTimeoutMs=500\n"));
    m_side.server().setAcknowledge(false);
    const QString overdue = QStringLiteral("ImportRecordingSessionChannel: the recording server did not acknowledge "
                                           "the unit at ");
    const QString fails = QStringLiteral(" within 500 ms: the import of this file fails");

    m_page->show();
    fill({ m_file });
    typeName(QStringLiteral("Cam1"));
    QSignalSpy stopped(m_page.get(), &ImportProgressWidget::sigStopClicked);
    {
        DialogAnswerer answer({ QStringLiteral("Abbrechen") });
        button()->click();
        // The guard lies well below the default deadline.
        ASSERT_TRUE(waitUntil([&] { return answer.seen == 1; }, 15000));
        EXPECT_GE(answer.firstSeenMs, 500);
        EXPECT_EQ(answer.text, QStringLiteral("Aufzeichnungsserver nicht verfügbar"));
        EXPECT_EQ(answer.buttons, (QStringList { "Wiederholen", "Abbrechen" }));
        ASSERT_TRUE(waitUntil([&] { return stopped.count() == 1; }));
    }
    EXPECT_FALSE(m_side.server().receivedUnits().isEmpty());
    EXPECT_GE(m_log.messages(QtWarningMsg).filter(overdue).filter(fails).size(), 1)
        << qPrintable(m_log.messages(QtWarningMsg).join('\n'));
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_EQ(button()->text(), QStringLiteral("Start"));

    m_page->hide();
    m_log.clear();
    fill({ m_file });
    typeName(QStringLiteral("Cam1"));
    QElapsedTimer clock;
    clock.start();
    button()->click();
    ASSERT_TRUE(waitForType(StartStopNextPushButton::BTN_NEW, 15000));
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_EQ(progress(), QList<int> { -1 });
    EXPECT_GE(m_log.messages(QtWarningMsg).filter(overdue).filter(fails).size(), 1);
}

// Releasing the page in the middle of an import reports the file as no longer imported and closes
// the recording connections.
TEST_F(ImportPageTest, ReleaseDuringAnImport)
{
    m_side.server().setAcknowledge(false);
    fill({ m_file });
    typeName(QStringLiteral("Cam1"));
    button()->click();
    ASSERT_TRUE(waitUntil([&] { return !m_side.server().receivedUnits().isEmpty(); }));
    EXPECT_EQ(m_side.server().boundDataConnections(), 2);
    m_media->clear();
    QSignalSpy back(m_page.get(), &ImportProgressWidget::sigBackClicked);
    m_page->releaseImport();
    EXPECT_EQ(mediaReports(), (QList<QPair<QString, int>> { { m_file, 0 } }));
    EXPECT_TRUE(waitUntil([&] { return m_side.server().boundDataConnections() == 0; }));
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_EQ(nameField()->text(), QString());
    EXPECT_EQ(channelBox()->currentIndex(), -1);
    EXPECT_FALSE(button()->isEnabled());
    EXPECT_EQ(back.count(), 0);
}

} // namespace
