/*
 * Reads one environment variable as a copied string, or nullopt when it is unset.
 */
#include "miner/config.h"

#include <cstdlib>

namespace vask::miner {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vask::miner
