#pragma once
// The service's routes under /api/v1 (sign-in and out, the inventory, the event stream, the API's
// description) and /metrics, each with the role it needs.

namespace nimbrel::store {
class DeviceRepository;
}

namespace nimbrel::service {

class Accounts;
class EventHub;
class MetricsRegistry;
class Router;

struct ApiParts {
    Accounts& accounts;
    store::DeviceRepository& devices;
    EventHub& events;
    const MetricsRegistry& metrics;
};

/// Every part outlives the router's use.
void addApiRoutes(Router& router, ApiParts parts);

}  // namespace nimbrel::service
