// A PostgreSQL server that restarts under a running service: the call that meets the dropped
// connection fails with its error, and the next one works on a connection opened again.

#include <gtest/gtest.h>

#include "support/StoreBackends.h"

namespace nimbrel::store {
namespace {

using StoreReconnectTest = test::StoreBackendTest;

TEST_P(StoreReconnectTest, ServerRestartCostsOneCallPerConnection) {
    store().audit().recordAudit(test::auditEvent(1, "alice", "user.add", "bob"));
    ServiceStore::Options one;
    one.connections = 1;
    auto service = ServiceStore::open(url(), one);
    ASSERT_EQ(service->audit().auditTrail({}).size(), 1u);

    postgres()->restart();
    EXPECT_THROW(service->audit().auditTrail({}), StoreError);
    ASSERT_EQ(service->audit().auditTrail({}).size(), 1u);
    service->audit().recordAudit(test::auditEvent(2, "alice", "user.remove", "bob"));
    EXPECT_EQ(service->audit().auditTrail({}).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreReconnectTest, ::testing::Values(test::StoreBackend::Postgresql),
                         test::storeBackendName);

}  // namespace
}  // namespace nimbrel::store
