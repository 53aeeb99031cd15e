/*
 * Holds the API's description as JSON text built into the program and hands it out as a parsed
 * value. The first call of openApiDocument runs parseDocument, which accepts the text or throws;
 * later calls return the same value without parsing again. The text restates by hand what the
 * handlers enforce, such as the highest limit of 1000, the default site and the parameter names,
 * and nothing here compares the two, so a change to a route's parameters or replies has to be made
 * in both places.
 */
#include "service/serve/OpenApiDocument.h"

#include <memory>
#include <sstream>
#include <stdexcept>

namespace nimbrel::service {

namespace {

// Every route the service has, and nothing else: the router's own test walks both.
constexpr const char* kDocument = R"json({
  "openapi": "3.0.3",
  "info": {
    "title": "nimbrel service API",
    "version": "1",
    "description": "The lasting inventory and the service's live events. Every route but the sign-in needs an API token (Authorization: Bearer TOKEN) or a session cookie; a change through a cookie session needs its X-CSRF-Token header."
  },
  "components": {
    "securitySchemes": {
      "token": {"type": "http", "scheme": "bearer"},
      "session": {"type": "apiKey", "in": "cookie", "name": "__Host-nimbrel_session"}
    },
    "schemas": {
      "Error": {
        "type": "object",
        "required": ["error"],
        "properties": {
          "error": {"type": "string"},
          "field": {"type": "string", "description": "the part of the request that is wrong"}
        }
      },
      "Device": {
        "type": "object",
        "properties": {
          "site": {"type": "string"},
          "mac": {"type": "string"},
          "model": {"type": "string"},
          "firmware": {"type": "string"},
          "address": {"type": "string"},
          "mask": {"type": "string"},
          "name": {"type": "string"},
          "values": {"type": "object"},
          "firstSeen": {"type": "integer", "description": "Unix time, seconds"},
          "lastSeen": {"type": "integer", "description": "Unix time, seconds"},
          "state": {"type": "string", "enum": ["present", "vanished", "expired"]}
        }
      }
    },
    "responses": {
      "BadRequest": {"description": "a parameter is wrong; the body names it",
                     "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
      "Unauthenticated": {"description": "no credentials, or not valid ones",
                          "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
      "Forbidden": {"description": "the role is too low, or a cookie change lacks its CSRF token",
                    "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}}
    }
  },
  "security": [{"token": []}, {"session": []}],
  "paths": {
    "/api/v1/session": {
      "post": {
        "summary": "Sign a browser in: the session cookie and the CSRF token for its changes",
        "security": [],
        "requestBody": {"required": true, "content": {"application/json": {"schema": {
          "type": "object", "required": ["user", "password"],
          "properties": {"user": {"type": "string"}, "password": {"type": "string"}}}}}},
        "responses": {
          "200": {"description": "signed in; Set-Cookie carries the session",
                  "content": {"application/json": {"schema": {"type": "object", "properties": {
                    "user": {"type": "string"}, "role": {"type": "string"}, "csrfToken": {"type": "string"}}}}}},
          "400": {"$ref": "#/components/responses/BadRequest"},
          "401": {"$ref": "#/components/responses/Unauthenticated"},
          "429": {"description": "too many failed sign-ins; Retry-After says when to try again"}
        }
      },
      "delete": {
        "summary": "Sign out: ends the session the cookie names",
        "responses": {
          "204": {"description": "signed out; Set-Cookie drops the cookie"},
          "401": {"$ref": "#/components/responses/Unauthenticated"},
          "403": {"$ref": "#/components/responses/Forbidden"}
        }
      }
    },
    "/api/v1/tokens": {
      "post": {
        "summary": "Make an API token (admin); the token is in this answer only, the service keeps its hash",
        "requestBody": {"required": true, "content": {"application/json": {"schema": {
          "type": "object", "required": ["name", "role"],
          "properties": {"name": {"type": "string"}, "role": {"type": "string", "enum": ["viewer", "operator", "admin"]}}}}}},
        "responses": {
          "201": {"description": "the token",
                  "content": {"application/json": {"schema": {"type": "object", "properties": {
                    "id": {"type": "string"}, "name": {"type": "string"}, "role": {"type": "string"},
                    "token": {"type": "string"}}}}}},
          "400": {"$ref": "#/components/responses/BadRequest"},
          "401": {"$ref": "#/components/responses/Unauthenticated"},
          "403": {"$ref": "#/components/responses/Forbidden"},
          "409": {"description": "a live token has that name"}
        }
      }
    },
    "/api/v1/devices": {
      "get": {
        "summary": "The inventory's devices: filtered, sorted and a page at a time",
        "parameters": [
          {"name": "filter", "in": "query", "schema": {"type": "string"},
           "description": "text any shown value contains, taken literally, in any letter case"},
          {"name": "sort", "in": "query", "schema": {"type": "string", "enum": [
            "mac", "address", "mask", "model", "firmware", "name", "first_seen", "last_seen", "state", "site"]}},
          {"name": "order", "in": "query", "schema": {"type": "string", "enum": ["asc", "desc"]}},
          {"name": "limit", "in": "query", "schema": {"type": "integer", "minimum": 1, "maximum": 1000, "default": 100}},
          {"name": "offset", "in": "query", "schema": {"type": "integer", "minimum": 0, "default": 0}},
          {"name": "site", "in": "query", "schema": {"type": "string"}},
          {"name": "state", "in": "query", "schema": {"type": "string", "enum": ["present", "vanished", "expired"]}}
        ],
        "responses": {
          "200": {"description": "a page of devices and how many match in all",
                  "content": {"application/json": {"schema": {"type": "object", "properties": {
                    "devices": {"type": "array", "items": {"$ref": "#/components/schemas/Device"}},
                    "total": {"type": "integer"}, "limit": {"type": "integer"}, "offset": {"type": "integer"}}}}}},
          "400": {"$ref": "#/components/responses/BadRequest"},
          "401": {"$ref": "#/components/responses/Unauthenticated"}
        }
      }
    },
    "/api/v1/devices/{mac}": {
      "get": {
        "summary": "One device of a site",
        "parameters": [
          {"name": "mac", "in": "path", "required": true, "schema": {"type": "string"},
           "description": "six hexadecimal pairs separated by ':', any letter case"},
          {"name": "site", "in": "query", "schema": {"type": "string", "default": "default"}}
        ],
        "responses": {
          "200": {"description": "the device",
                  "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Device"}}}},
          "400": {"$ref": "#/components/responses/BadRequest"},
          "401": {"$ref": "#/components/responses/Unauthenticated"},
          "404": {"description": "no such device at that site"}
        }
      }
    },
    "/api/v1/events": {
      "get": {
        "summary": "The service's live events as Server-Sent Events; Last-Event-ID resumes a stream",
        "responses": {
          "200": {"description": "the event stream", "content": {"text/event-stream": {}}},
          "401": {"$ref": "#/components/responses/Unauthenticated"}
        }
      }
    },
    "/api/v1/openapi.json": {
      "get": {
        "summary": "This document",
        "responses": {
          "200": {"description": "the API's description", "content": {"application/json": {}}},
          "401": {"$ref": "#/components/responses/Unauthenticated"}
        }
      }
    },
    "/metrics": {
      "get": {
        "summary": "The service's metrics in the Prometheus text format",
        "responses": {
          "200": {"description": "the metrics", "content": {"text/plain": {}}},
          "401": {"$ref": "#/components/responses/Unauthenticated"}
        }
      }
    }
  }
})json";

// Parses the text afresh on each call, which is why openApiDocument keeps the result. Only the
// JSON form is checked: a missing comma between members throws, while a "$ref" to a schema that
// doesn't exist or a misspelt OpenAPI key parses and is served as it stands. The parser's defaults
// also let a repeated key through, and the later entry then replaces the earlier one, so a path
// must be listed once with its methods together.
Json::Value parseDocument() {
    Json::CharReaderBuilder builder;
    // By default the parser stops after the root value and ignores what follows. One brace too
    // many after "components" would then close the root there and drop "security" and "paths"
    // without an error; with this setting the leftover text makes the parse fail.
    builder["failIfExtra"] = true;
    Json::Value document;
    std::string errors;
    std::istringstream text(kDocument);
    // The text is a constant, so a failure is a mistake in the program and not in a request, hence
    // logic_error. Throwing also keeps a partly filled document from being returned, and the
    // parser's message goes along to show where the text broke.
    if (!Json::parseFromStream(builder, text, &document, &errors))
        throw std::logic_error("the API description does not parse: " + errors);
    return document;
}

}  // namespace

// Callers share one object and get it by const reference, so nothing is copied here and one that
// wants to alter the description must take its own copy. The reference stays valid until static
// objects are destroyed at program exit.
const Json::Value& openApiDocument() {
    // A local static is initialised once, on the first call, and the language makes concurrent
    // first callers wait for it, so no lock is needed. If parseDocument throws, the static stays
    // uninitialised and the next call parses again, with the same failure. The exception therefore
    // reaches whoever asked for the document; a variable at namespace scope would be set up
    // outside such a call, where no caller could catch it.
    static const Json::Value document = parseDocument();
    return document;
}

}  // namespace nimbrel::service
