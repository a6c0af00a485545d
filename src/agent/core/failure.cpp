#include "agent/core/failure.h"

namespace agent {

int http_status_for(FailureKind kind) {
  switch (kind) {
    case FailureKind::input: return 400;
    case FailureKind::not_found: return 404;
    case FailureKind::conflict: return 409;
    case FailureKind::permission: return 401;
    case FailureKind::internal: return 500;
  }
  return 500;
}

}  // namespace agent
