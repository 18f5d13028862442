#pragma once

#include <QSize>
#include <QVector>

// The overview grid of a video dialog: cell spans of the tiles and the choice of the grid.
namespace VideoGrid {

struct Span
{
    int columns = 1;
    int rows = 1;
};

inline bool operator==(const Span& a, const Span& b)
{
    return a.columns == b.columns && a.rows == b.rows;
}

// The cells of a stream listed k times: floor(sqrt(k - 1)) + 1 columns, ceil(k / columns) rows.
Span spanOf(int occurrences);

// Whether the entries, in order, fit into the grid: the cells are scanned row by row, and at each
// free cell the next entry is placed when it fits there (only that cell is tested for being free);
// an entry wider or taller than the grid answers false at once.
bool fits(const QVector<Span>& entries, int columns, int rows);

// The grid for `count` list entries whose cells come closest to 16:9 in an area of that size: for
// c = 1 .. count columns and ceil(count / c) rows that fit, the smallest deviation (the first of
// equal ones). 0 x 0 when none fits or count is 0.
QSize choose(int count, const QVector<Span>& entries, QSize area);

} // namespace VideoGrid
