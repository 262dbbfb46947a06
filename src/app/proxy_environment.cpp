/*
 * Unsets each name in shell::kProxyVariables in turn. unsetenv returns 0 for a name that is not
 * set.
 */
#include "app/proxy_environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "shell/fatal.h"
#include "shell/proxy_variables.h"

namespace velmora::app {

void remove_proxy_variables() {
  for (std::string_view name : shell::kProxyVariables) {
    // unsetenv needs a null-terminated string, which a string_view does not promise.
    const std::string variable(name);
    if (::unsetenv(variable.c_str()) != 0) {
      shell::fatal("failed to remove environment variable " + variable + ": " +
                   std::strerror(errno));
    }
  }
}

}  // namespace velmora::app
