// Where the fleet commands find the object store and who they are: each
// setting from its command-line flag, else its environment variable, else its
// default. The secret key is held only in memory and never shown.
#pragma once

#include <string>

#include "s3_client.h"

namespace vxfleet {

// Values given on the command line; empty when the flag was absent.
struct FleetFlags {
  std::string endpoint;  // --endpoint
  std::string bucket;    // --bucket
  std::string hostId;    // --host-id
  std::string profile;   // --profile: the section of the shared credentials file
  std::string secretKeyFile;  // --secret-key-file: the secret key is the file's first line
  std::string caFile;    // --ca-file
  long timeoutSeconds = 0;     // --timeout: the fixed part of every request's deadline; 0: not given
  long minRateKiB = 0;         // --min-rate: KiB/s every request must keep up; 0: not given
};

// The bucket's endpoint and credentials, and this machine's name in it.
struct FleetSettings : vxs3::S3Endpoint {
  std::string hostId;  // only when asked for
};

// Fills `settings`. A missing or malformed setting gives false and a message
// naming it in `problem` (a usage error). The host id is resolved only when
// `needHostId`: VXBAK_HOST_ID, else the machine's id.
bool ResolveFleetSettings(const FleetFlags& flags, bool needHostId, FleetSettings* settings, std::string* problem);

// The environment variable's value as UTF-8; empty when unset.
std::string EnvironmentValue(const char* name);

// A host id is one path segment of the bucket's keys: 1 to 128 characters of
// letters, digits, '.', '_' and '-', not starting with '.'.
bool IsValidHostId(const std::string& hostId);

// The machine's id: the first line of /etc/machine-id; empty when unreadable.
std::string MachineId();

}  // namespace vxfleet
