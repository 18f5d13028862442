// The video dialog's pure rules as tables: the cell spans of repeated streams, whether a list of
// entries fits a grid, the grid chosen for an area, and the camera command texts of the operator's
// input.
#include "streams/CameraCommands.h"
#include "streams/VideoGrid.h"

#include "TableRows.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using VideoGrid::Span;

// The field occurrences is the input, how often one stream stands in the list; span is the block
// of cells its single picture should cover.
struct SpanRow
{
    int occurrences;
    Span span; // columns x rows
};

// The rows fit the smallest column count whose square holds the occurrences, with only as many
// rows as are then needed. Five occurrences need three columns, as 2 x 2 = 4 is too few, and two
// rows, as 3 x 2 = 6 is enough. Seven exceed those six cells and get a third row.
const SpanRow kSpans[] = {
    { 1, { 1, 1 } },
    { 2, { 2, 1 } },
    { 3, { 2, 2 } },
    { 4, { 2, 2 } },
    { 5, { 3, 2 } },
    { 6, { 3, 2 } },
    { 7, { 3, 3 } },
    { 8, { 3, 3 } },
    { 9, { 3, 3 } },
};

TEST(VideoGridTest, SpansOfRepeatedStreams)
{
    // SpanRow has no name field, so the table passes its own row text, the occurrence count,
    // before the check itself.
    forEachRow(
        kSpans, [](const SpanRow& row) { return std::to_string(row.occurrences); },
        [](const SpanRow& row) {
            const Span span = VideoGrid::spanOf(row.occurrences);
            EXPECT_EQ(span.columns, row.span.columns);
            EXPECT_EQ(span.rows, row.span.rows);
        });
}

struct FitRow
{
    const char* name;
    QVector<Span> entries;
    int columns;
    int rows;
    bool fits;
};

// The spans of one, two, and three or four occurrences. They stand above the tables that copy
// them, because objects of one file are initialised in the order of their definitions.
const Span k1 { 1, 1 };
const Span k2 { 2, 1 };
const Span k3 { 2, 2 };

// The entries keep their order, and the scan does not return to a cell it has passed. With 1 x 1,
// 2 x 1, 1 x 1 in a 2 x 2 grid, the double cell does not fit beside the first and takes the second
// row. The last entry then finds no place, although the top right cell is free and the areas add
// up to exactly four.
const FitRow kFits[] = {
    { "three single cells in 2 x 2", { k1, k1, k1 }, 2, 2, true },
    { "three single cells in 3 x 1", { k1, k1, k1 }, 3, 1, true },
    { "three single cells in 1 x 2", { k1, k1, k1 }, 1, 2, false },
    { "a double cell first in one column", { k2, k1 }, 1, 3, false },
    { "a double cell over the first row", { k2, k1 }, 2, 2, true },
    { "a double cell after a single one waits for the next row", { k1, k2 }, 2, 2, true },
    { "a double cell after a single one in one row", { k1, k2 }, 3, 1, true },
    { "a double cell after a single one leaves no cell for the last", { k1, k2, k1 }, 2, 2, false },
    { "a 2 x 2 block taller than the grid", { k3 }, 3, 1, false },
    { "a 2 x 2 block and one beside it", { k3, k1 }, 3, 2, true },
    { "a 2 x 2 block and two below", { k3, k1, k1 }, 2, 3, true },
    { "a 2 x 2 block and three below in two columns", { k3, k1, k1, k1 }, 2, 3, false },
    // Only the starting cell is tested: the block after a single cell overlaps nothing yet.
    { "a block placed over cells the scan passed", { k1, k3, k1 }, 3, 2, true },
    { "no entries", {}, 1, 1, true },
};

TEST(VideoGridTest, EntriesFitAGrid)
{
    forEachRow(kFits, [](const FitRow& row) { EXPECT_EQ(VideoGrid::fits(row.entries, row.columns, row.rows), row.fits); });
}

// The number of list entries is a field of its own because it can differ from the number of spans:
// "a, a, b" has a count of 3 but only two entries, the first one two cells wide.
struct ChooseRow
{
    const char* name;
    int count; // list entries, duplicates and empty ones included
    QVector<Span> entries;
    QSize area;
    QSize grid; // columns x rows
};

// Each candidate is judged by the shape of one cell. Five entries at 1920 x 1080 give cells of 640
// x 540 in a 3 x 2 grid, a ratio of 1.19, and of 960 x 360 in 2 x 3, a ratio of 2.67; 3 x 2 is
// closer to 1.78. A grid of 0 x 0 stands for no result, whether nothing is listed or no grid takes
// the spans.
const ChooseRow kChoices[] = {
    { "a, b, c at 1280 x 1024: the bottom right cell stays empty", 3, { k1, k1, k1 }, { 1280, 1024 }, { 2, 2 } },
    { "a, a, b: a over two columns", 3, { k2, k1 }, { 1280, 1024 }, { 2, 2 } },
    { "four at 1920 x 1080", 4, { k1, k1, k1, k1 }, { 1920, 1080 }, { 2, 2 } },
    { "a, empty, b counts three entries", 3, { k1, k1, k1 }, { 1920, 1080 }, { 2, 2 } },
    { "two in a wide area", 2, { k1, k1 }, { 1920, 540 }, { 2, 1 } },
    { "two in a tall area", 2, { k1, k1 }, { 960, 1080 }, { 1, 2 } },
    { "one", 1, { k1 }, { 100, 700 }, { 1, 1 } },
    { "five at 1920 x 1080", 5, { k1, k1, k1, k1, k1 }, { 1920, 1080 }, { 3, 2 } },
    { "nine at 1920 x 1080", 9, QVector<Span>(9, k1), { 1920, 1080 }, { 3, 3 } },
    { "a three times: 2 x 2 block", 3, { k3 }, { 1920, 1080 }, { 2, 2 } },
    // Equal deviations: the first, smaller column count wins (1 x 2 and 2 x 1 in a 16:9 square).
    { "a tie keeps the smaller column count", 2, { k1, k1 }, { 1600, 1800 }, { 1, 2 } },
    { "nothing listed", 0, {}, { 1920, 1080 }, { 0, 0 } },
    { "a block wider than every grid", 1, { k3 }, { 1920, 1080 }, { 0, 0 } },
};

TEST(VideoGridTest, TheGridClosestTo16By9)
{
    forEachRow(kChoices, [](const ChooseRow& row) { EXPECT_EQ(VideoGrid::choose(row.count, row.entries, row.area), row.grid); });
}

struct CommandRow
{
    const char* name;
    QString command;
    const char* expected;
};

TEST(CameraCommandsTest, TextsOfClicksWheelsDragsPinchesAndScales)
{
    // The calls run while the table is built, before the first comparison. A click loses half of
    // the margin between view and picture: (400 - 360) / 2 = 20, so x 200 becomes 180, and a click
    // in the margin turns negative. Pinch movement fits the square over 25, cut to a whole number:
    // -20 gives left 16, and -3 gives up 0, which keeps its direction. Scale follows 100 x log2,
    // so 1.5 gives 58.4963, and zoom stays at 100 at most. A factor at the epsilon or at zero
    // gives an empty text.
    const CommandRow rows[] = {
        { "click in the middle", CameraCommands::click({ 200, 150 }, { 400, 300 }, { 360, 270 }),
            "MOVE centerx 180 centery 135 imagewidth 360 imageheight 270" },
        { "click at the corner", CameraCommands::click({ 0, 0 }, { 400, 300 }, { 360, 270 }),
            "MOVE centerx -20 centery -15 imagewidth 360 imageheight 270" },
        { "click: odd margins cut toward zero", CameraCommands::click({ 10, 10 }, { 401, 303 }, { 400, 300 }),
            "MOVE centerx 10 centery 9 imagewidth 400 imageheight 300" },
        { "wheel up", CameraCommands::wheel(1), "ZOOM mode relative value 500" },
        { "wheel down", CameraCommands::wheel(-1), "ZOOM mode relative value -500" },
        { "wheel three", CameraCommands::wheel(3), "ZOOM mode relative value 1500" },
        { "drag left and down", CameraCommands::drag({ -10, 5 }), "MOVE left 10 down 5" },
        { "drag nowhere", CameraCommands::drag({ 0, 0 }), "MOVE right 0 down 0" },
        { "drag right and up", CameraCommands::drag({ 7, -3 }), "MOVE right 7 up 3" },
        { "pinch 2", CameraCommands::pinch({ 5, -3 }, 2.0), "MOVE right 1 up 0 zoomin 100" },
        { "pinch 0.5", CameraCommands::pinch({ 0, 0 }, 0.5), "MOVE right 0 down 0 zoomout 100" },
        { "pinch 1", CameraCommands::pinch({ -20, 30 }, 1.0), "MOVE left 16 down 36 zoomin 0" },
        // 200 x log2(1.2) = 52.607; its cube / 10000 = 14.5589...
        { "pinch 1.2", CameraCommands::pinch({ 0, 0 }, 1.2), "MOVE right 0 down 0 zoomin 14.5589" },
        { "pinch at the epsilon", CameraCommands::pinch({ 1, 1 }, 1.1920928955078125e-07), "" },
        { "pinch of 0", CameraCommands::pinch({ 1, 1 }, 0.0), "" },
        { "scale 1", CameraCommands::scale(1.0), "MOVE zoomin 0" },
        { "scale 2", CameraCommands::scale(2.0), "MOVE zoomin 100" },
        { "scale just above 2", CameraCommands::scale(2.001), "MOVE zoomin 100" },
        { "scale 1.5", CameraCommands::scale(1.5), "MOVE zoomin 58.4963" },
        { "scale 0.75", CameraCommands::scale(0.75), "MOVE zoomout 41.5037" },
        { "scale 0.5", CameraCommands::scale(0.5), "MOVE zoomout 100" },
        { "scale 0.25", CameraCommands::scale(0.25), "MOVE zoomout 100" },
        { "scale at the epsilon", CameraCommands::scale(1.1920928955078125e-07), "" },
    };
    forEachRow(rows, [](const CommandRow& row) { EXPECT_EQ(row.command, QString::fromLatin1(row.expected)); });
}

} // namespace
