#pragma once

#include "ConfigKey.h"

#include <QString>

// The import channels of the configuration tree: the sub-keys of "DatabaseCache/device_config"
// whose "type" is "IMPORT_VIDEO_CHANNEL" (any case). One serves a workstation when one name of
// its comma-separated "controller" list is an alias of this host and its comma-separated
// "context" list holds the user context (case-sensitive).
//
// Looks at the sub-keys of the given key in their order; true at the first channel that serves,
// its "definition" in *definition when asked for.
bool findImportChannel(const ConfigKey& devices, const QString& context, QString* definition = nullptr);
