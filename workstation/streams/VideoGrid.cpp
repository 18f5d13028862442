/*
 * Finds the grid for an overview: choose() tries the column counts in turn, drops grids in which
 * fits() cannot place the spans, and keeps the one with cells nearest to 16:9. The functions share
 * no state.
 */
#include "streams/VideoGrid.h"

#include <cmath>
#include <vector>

namespace VideoGrid {

Span spanOf(int occurrences)
{
    Span span;
    // 5 occurrences give floor(sqrt(4)) + 1 = 3 columns and (5 + 2) / 3 = 2 rows. The count must
    // be at least 1, as 0 would take the root of -1.
    span.columns = int(std::floor(std::sqrt(double(occurrences - 1)))) + 1;
    span.rows = (occurrences + span.columns - 1) / span.columns;
    return span;
}

bool fits(const QVector<Span>& entries, int columns, int rows)
{
    std::vector<bool> occupied(size_t(columns) * size_t(rows), false);
    int next = 0;
    for (int row = 0; row < rows && next < entries.size(); ++row) {
        for (int column = 0; column < columns && next < entries.size(); ++column) {
            if (occupied[size_t(row * columns + column)])
                continue;
            const Span& span = entries.at(next);
            if (span.columns > columns || span.rows > rows)
                return false;
            // The entry waits for a later cell and this one stays empty: no following entry is
            // moved up into it.
            if (column + span.columns > columns || row + span.rows > rows)
                continue;
            for (int r = row; r < row + span.rows; ++r)
                for (int c = column; c < column + span.columns; ++c)
                    occupied[size_t(r * columns + c)] = true;
            ++next;
        }
    }
    return next == entries.size();
}

QSize choose(int count, const QVector<Span>& entries, QSize area)
{
    const double target = 16.0 / 9.0;
    double best = 1e11;
    QSize grid(0, 0);
    for (int columns = 1; columns <= count; ++columns) {
        const int rows = (count + columns - 1) / columns;
        if (!fits(entries, columns, rows))
            continue;
        const double deviation
            = std::fabs(target - (double(area.width()) / columns) / (double(area.height()) / rows));
        if (deviation < best) {
            best = deviation;
            grid = QSize(columns, rows);
        }
    }
    return grid;
}

} // namespace VideoGrid
