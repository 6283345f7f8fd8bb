/*
 * Holds the help text as one constant and hands it out, with the version line, as strings for the
 * caller to print. The literal is a row of adjacent pieces that the language joins into one, so a
 * piece without "\n" at its end runs on in the next; long descriptions are split that way. Nothing
 * in the text is computed: commands, defaults and figures such as 365 and 10 days are typed in,
 * and a change to any of them elsewhere has to be repeated here.
 */
#include "main/usage.h"

#include "base/version.h"

namespace tallyhaven {
namespace {

// The description column starts at the 41st character; the options' at the 19th.
const char* const kUsage =
    "tallyhaven-collect \u2014 push your own App Store / Google Play / Microsoft data to TallyHaven\n"
    "\n"
    "USAGE\n"
    "  tallyhaven-collect [--config FILE] [--dry-run] [--quiet | --verbose] [--json] <command>\n"
    "\n"
    "COMMANDS\n"
    "  apple sync [--days N]                 daily sales (first run 365 days, then the last 10), apps, "
    "releases, reviews, heartbeat\n"
    "  apple finance --month YYYY-MM [--region ZZ]\n"
    "                                        one FINANCIAL report (fiscal month, region ZZ = all)\n"
    "  push <file> --kind KIND --period P [--filename NAME]\n"
    "                                        upload a local report (.gz / .zip are unpacked)\n"
    "                                        KIND: google_sales google_earnings google_installs "
    "microsoft_earnings tallyhaven_csv apple_sales apple_finance\n"
    "  google sync                           Google Play sales, earnings and installs from the Play Cloud "
    "Storage bucket,\n"
    "                                        plus app names and production versions (Play Developer API, if "
    "enabled)\n"
    "  watch <dir> [--every MINUTES]         push new or changed Google Play salesreport_/earnings_ files in "
    "a folder\n"
    "  check                                 try every configured part (ingest server and token, keys, sign-in, "
    "bucket) without storing anything\n"
    "  status                                what the state file remembers: sales days, reviews, pushed files\n"
    "  init                                  write a commented starter config (mode 0600) at the config path, "
    "never over a file\n"
    "  help [COMMAND]                        this text, or one command's options and an example (help apple sync)\n"
    "  version\n"
    "\n"
    "OPTIONS\n"
    "  --config FILE   default ~/.config/tallyhaven/collector.toml\n"
    "  --dry-run       write what would be sent to ./tallyhaven-dry-run/ instead of sending it\n"
    "  -q, --quiet     show only errors and warnings: nothing at all when everything went well\n"
    "  -v, --verbose   also show a line per request and per retry wait (on standard error)\n"
    "  --json          one JSON object on standard output instead of the lines (watch --every: one per pass)\n";

}  // namespace

// Each call makes a new string from the constant, so the caller may change or keep its copy.
std::string usage_text() { return kUsage; }

// Starts from a std::string because two plain character pointers cannot be joined with +.
std::string version_line() { return std::string("tallyhaven-collect ") + program_version() + "\n"; }

}  // namespace tallyhaven
