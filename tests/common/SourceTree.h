#pragma once

#include <QString>

// A file of the source tree that a test reads (forms, scripts, schemas); relative starts with '/'.
// The tree's place is compiled into one file only: on every compiler command line it would make
// each clone of the repository miss the compiler cache's direct mode.
QString sourceTreePath(const QString& relative);
