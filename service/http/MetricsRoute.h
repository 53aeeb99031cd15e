#pragma once
// `/metrics` on the service's router: the registry's text, behind the authorizer like every
// other route (Prometheus sends its token with its `authorization` setting).

#include "service/auth/Role.h"

namespace nimbrel::service {

class MetricsRegistry;
class Router;

/// `registry` outlives the router's use.
void addMetricsRoute(Router& router, const MetricsRegistry& registry, Role role = Role::Viewer);

}  // namespace nimbrel::service
