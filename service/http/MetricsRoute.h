#pragma once
// `/metrics` on the service's router: the registry's text, behind the access check like every
// other route (Prometheus sends its token with its `authorization` setting).

#include "service/http/RouteRole.h"

namespace nimbrel::service {

class MetricsRegistry;
class Router;

/// `registry` outlives the router's use.
void addMetricsRoute(Router& router, const MetricsRegistry& registry, RouteRole role = RouteRole::Viewer);

}  // namespace nimbrel::service
