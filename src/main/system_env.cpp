#include "base/env.h"
#include "transport/http.h"

namespace tallyhaven {

Env system_env(std::string extra_trusted_pem) {
  Env env;
  env.agents = curl_agents(std::move(extra_trusted_pem));
  env.files = system_file_system();
  env.console = system_console();
  return env;
}

}  // namespace tallyhaven
