#pragma once

#include <gtest/gtest.h>

#include <string>

// Table-driven cases: one test case walks every row, so a row that takes microseconds does not
// pay a process start of its own. check(row) runs under SCOPED_TRACE(name(row)): a failure names
// its row, and an ASSERT inside check ends that row only.
template <typename Rows, typename Name, typename Check>
void forEachRow(const Rows& rows, Name name, Check check)
{
    for (const auto& row : rows) {
        SCOPED_TRACE(name(row));
        check(row);
    }
}

// The same for rows that carry their own `name`.
template <typename Rows, typename Check> void forEachRow(const Rows& rows, Check check)
{
    forEachRow(
        rows, [](const auto& row) { return std::string(row.name); }, check);
}
