/*
 * Sorts failure kinds by whether an answer began, and builds the prefixed text that the string
 * overload of is_no_answer matches.
 */
#include "transport/http.h"

namespace tallyhaven {

bool is_no_answer(FailureKind kind) {
  switch (kind) {
    case FailureKind::NoConnection:
    case FailureKind::Tls:
    case FailureKind::NoAnswerInTime:
    case FailureKind::ClosedBeforeHeaders:
      return true;
    case FailureKind::CutShort:
    case FailureKind::OverLimit:
    case FailureKind::RefusedLocally:
      return false;
  }
  // Reached only by a value outside the enumerators.
  return false;
}

TransportFailure network_failure(FailureKind kind, std::string_view detail) {
  return TransportFailure{kind, "network: " + std::string(detail)};
}

}  // namespace tallyhaven
