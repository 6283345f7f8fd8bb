#include "base/env.h"
#include "transport/http.h"

namespace tallyhaven {

Env system_env(std::string extra_trusted_pem) {
  // Before the agents and the files, which open descriptors of their own.
  const StandardStreams closed = open_closed_standard_streams();
  Env env;
  env.agents = curl_agents(std::move(extra_trusted_pem));
  env.files = system_file_system();
  env.console = system_console(closed);
  return env;
}

}  // namespace tallyhaven
