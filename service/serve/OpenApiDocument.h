#pragma once
// The API's description (OpenAPI 3), the one place the routes are documented; a test checks that
// the router and this document name the same routes.

#include <json/json.h>

namespace nimbrel::service {

/// The document served at /api/v1/openapi.json.
const Json::Value& openApiDocument();

}  // namespace nimbrel::service
