/*
 * Registers the options for reaching the fleet's bucket on a CLI11 command and binds each to a
 * field of the caller's FleetFlags. Parsing writes those fields after AddStoreOptions has
 * returned, so `flags` must outlive the parse. The environment variables and defaults are only
 * named in the help here: an option that is not given leaves its field as it was.
 */
#include "commands/store_options.h"

namespace vxcli {

// The settings every fleet command reads, named in its --help with the
// variables that stand for them; `example` ends the help.
void AddStoreOptions(CLI::App* command, vxfleet::FleetFlags& flags, const std::string& example) {
  command->add_option("--endpoint", flags.endpoint, "S3 endpoint, http[s]://host[:port] (or VXBAK_S3_ENDPOINT)")
      ->type_name("URL");
  command->add_option("--bucket", flags.bucket, "Bucket of the fleet (or VXBAK_S3_BUCKET)")->type_name("NAME");
  command
      ->add_option("--profile", flags.profile,
                   "Profile of the shared credentials file (or AWS_PROFILE; the file: AWS_SHARED_CREDENTIALS_FILE, "
                   "default ~/.aws/credentials)")
      ->type_name("NAME");
  command
      ->add_option("--secret-key-file", flags.secretKeyFile,
                   "File whose first line is the secret key (instead of AWS_SECRET_ACCESS_KEY)")
      ->type_name("FILE");
  command
      ->add_option("--ca-file", flags.caFile,
                   "Certificate authorities to trust for an https endpoint (or AWS_CA_BUNDLE); the certificate is "
                   "always verified")
      ->type_name("FILE");
  // Parsing refuses values outside 1 to 86400 seconds (one day), so 0 cannot switch the limit off.
  // The empty description keeps the range out of the help text.
  command
      ->add_option("--timeout", flags.timeoutSeconds,
                   "Seconds every request may take beyond its size at the minimum rate (or VXBAK_S3_TIMEOUT; "
                   "default 30)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1L, 86400L).description(""));
  // The upper bound of 10485760 KiB per second is 10 GiB per second.
  command
      ->add_option("--min-rate", flags.minRateKiB,
                   "KiB per second a transfer must keep up (or VXBAK_S3_MIN_RATE; default 64)")
      ->type_name("KIB")
      ->check(CLI::Range(1L, 10485760L).description(""));
  command->footer(
      "Credentials: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, else the profile (--profile, AWS_PROFILE or "
      "default) of the shared credentials file; --secret-key-file gives the secret key from a file. Region: "
      "AWS_REGION (default us-east-1). The secret key is never shown.\n" +
      example);
}

}  // namespace vxcli
