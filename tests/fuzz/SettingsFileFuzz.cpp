// The settings file: any file loads, and storing the search options keeps every other value.
#include <cstdint>
#include <span>

#include "engine/settings/Settings.h"
#include "engine/settings/SettingsStore.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The values that storing the search options writes. A new setting has to be added here or to
// sameOtherValues, or the target will not notice when it is lost.
bool sameSearchOptions(const nimbrel::Settings& a, const nimbrel::Settings& b) {
    return a.retryCount == b.retryCount && a.retryInterval == b.retryInterval &&
           a.connectTimeout == b.connectTimeout && a.upgradeTimeout == b.upgradeTimeout &&
           a.protocolTimeout == b.protocolTimeout && a.multicastRetryCount == b.multicastRetryCount &&
           a.searchOnStart == b.searchOnStart;
}

// The values that storing must leave as they were in the file.
bool sameOtherValues(const nimbrel::Settings& a, const nimbrel::Settings& b) {
    return a.firstDefaultUser == b.firstDefaultUser && a.firstDefaultPassword == b.firstDefaultPassword &&
           a.secondDefaultUser == b.secondDefaultUser && a.secondDefaultPassword == b.secondDefaultPassword &&
           a.defaultDevicePassword == b.defaultDevicePassword && a.webAgentName == b.webAgentName &&
           a.keySeed == b.keySeed && a.passwordMaskTable == b.passwordMaskTable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    // Each run writes its input to this path before anything is read, so the reader works on that
    // input.
    const auto file = fuzz::scratchFolder() / "nimbrel.conf";
    fuzz::writeFile(file, std::span(data, size));
    const SettingsStore store(file);
    Settings loaded;
    (void)store.loadSettings(loaded);
    (void)store.readSearchOnStart();

    // When storing fails there is nothing to compare, so the run ends without a check.
    if (!store.storeSearchOptions(loaded)) return 0;
    Settings reloaded;
    (void)store.loadSettings(reloaded);
    // Both checks compare with what was loaded, not with the input bytes, so a value that loading
    // ignored or replaced does not count as lost.
    FUZZ_CHECK(sameSearchOptions(reloaded, loaded));
    FUZZ_CHECK(sameOtherValues(reloaded, loaded));
    return 0;
}
