// The bucket settings that push and the remote commands share: their flags,
// with the environment variables that stand for them in the help.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "fleet_settings.h"

namespace vxcli {

// Adds --endpoint, --bucket, --profile, --secret-key-file, --ca-file,
// --timeout and --min-rate to `command`, and a footer that names the
// credentials' variables and ends with `example` ("Example:\n  vxbak ...").
void AddStoreOptions(CLI::App* command, vxfleet::FleetFlags& flags, const std::string& example);

}  // namespace vxcli
