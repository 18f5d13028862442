#pragma once

// The panels' missing-form cases: the case runs itself again in a child process with a variable
// set, and the child builds the panel from an installation that lacks the form.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QString>

// The child must end with exit code 1, naming the form's path, with no sanitizer report.
inline void expectExitWithoutForm(const QString& testName, const QString& variable, const QString& form)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, form);
    const ChildResult child = runThisTestBinary({ QStringLiteral("--gtest_filter=") + testName }, environment);
    ASSERT_TRUE(child.finished) << qPrintable(form);
    EXPECT_EQ(child.exitCode, 1) << qPrintable(child.output);
    EXPECT_TRUE(child.output.contains(QStringLiteral("/data/ui/") + form)) << qPrintable(child.output);
    EXPECT_FALSE(child.output.contains(QStringLiteral("Sanitizer"))) << qPrintable(child.output);
}
