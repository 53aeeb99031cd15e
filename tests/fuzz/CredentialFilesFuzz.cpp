// key.dat and custom.dat as found in the data folder: both read, the login list loaded under the
// utility password key.dat holds, and a password change that keeps every entry it carries over.
//
// Input: key.dat (a 16-bit length and the bytes), then custom.dat.
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/credentials/CredentialFiles.h"
#include "engine/device/LoginTable.h"
#include "engine/settings/Settings.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    fuzz::Input in(data, size);
    const auto& folder = fuzz::scratchFolder();
    fuzz::writeFile(keyFilePath(folder), in.piece());
    fuzz::writeFile(loginFilePath(folder), in.rest());

    static const Settings settings;
    (void)keyFilePresent(folder);
    const auto stored = readKeyFileBytes(folder);
    FUZZ_CHECK(stored.has_value() && stored->size() <= kMaxPasswordLength);
    std::string utility = maskPassword(settings.passwordMaskTable, "", *stored);
    utility = utility.substr(0, utility.find('\0'));

    LoginTable before(settings);
    loadLoginTable(before, settings, folder, utility);
    const bool defaultLogin = isDefaultLoginEnabled(folder);

    const std::string changed = "fuzz-new-password";
    if (!rekeyLoginFile(folder, settings.passwordMaskTable, utility, changed)) return 0;
    LoginTable after(settings);
    loadLoginTable(after, settings, folder, changed);
    const auto entries = [](const LoginTable& table) {
        std::map<std::string, std::pair<std::string, std::string>> flat;
        for (const auto& [mac, login] : table.customEntries()) flat[mac] = {login.user, login.password};
        return flat;
    };
    FUZZ_CHECK(entries(after) == entries(before));
    FUZZ_CHECK(isDefaultLoginEnabled(folder) == defaultLogin);
    return 0;
}
