/*
 * Keeps the process's one set of overrides behind a getter and a whole-value setter.
 */
#include "base/overrides.h"

#include <utility>

namespace tallyhaven {
namespace {
Overrides& storage() {
  static Overrides value;
  return value;
}
}  // namespace

const Overrides& overrides() { return storage(); }
void set_overrides(Overrides value) { storage() = std::move(value); }

}  // namespace tallyhaven
