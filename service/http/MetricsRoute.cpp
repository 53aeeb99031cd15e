/*
 * Adds a GET route whose handler holds the registry by reference and renders it anew for each
 * request, so the collect hooks run on the answering thread.
 */
#include "service/http/MetricsRoute.h"

#include "service/http/MetricsRegistry.h"
#include "service/http/Router.h"

namespace nimbrel::service {

void addMetricsRoute(Router& router, const MetricsRegistry& registry, Role role) {
    router.add(boost::beast::http::verb::get, "/metrics", RouteAccess::read(role),
               [&registry](const ApiRequest&) {
                   return HttpReply::text(boost::beast::http::status::ok, registry.render(),
                                          MetricsRegistry::kContentType);
               });
}

}  // namespace nimbrel::service
