#include "engine/credentials/LoginListModel.h"

#include <algorithm>
#include <mutex>

#include "engine/Messages.h"
#include "engine/credentials/CredentialFiles.h"
#include "platform/IniFile.h"

namespace nimbrel {

namespace {

using namespace login_file;

constexpr std::string_view kWarningCaption = "Warning";
constexpr std::string_view kMessageCaption = "Message";

}  // namespace

// The manager is held by reference and must outlive the model. The rows are built in the body,
// once manager_ is bound, because both row builders read its settings.
LoginListModel::LoginListModel(SearchManager& manager, std::filesystem::path dataFolder,
                               std::string utilityPassword)
    : manager_(manager), dataFolder_(std::move(dataFolder)), utilityPassword_(std::move(utilityPassword)) {
    rows_ = {firstDefaultRow(), secondDefaultRow()};
}

LoginRow LoginListModel::firstDefaultRow() const {
    const Settings& s = manager_.settings();
    return {std::string(kFirstDefaultIp), std::string(kFirstDefaultMac), s.firstDefaultUser,
            s.firstDefaultPassword};
}

LoginRow LoginListModel::secondDefaultRow() const {
    const Settings& s = manager_.settings();
    return {std::string(kSecondDefaultIp), std::string(kSecondDefaultMac), s.secondDefaultUser,
            s.secondDefaultPassword};
}

std::string LoginListModel::currentIpOf(const std::string& mac) {
    const DevicePtr device = manager_.findDevice(canonicalMac(mac));
    return device ? device->currentIp() : std::string();
}

void LoginListModel::fill() {
    const LoginFileRead read =
        readLoginFile(dataFolder_, manager_.settings().passwordMaskTable, utilityPassword_);
    damageText_ = loginFileDamageText(dataFolder_, read);
    // A missing or unopenable file leaves the rows and the switch as they were; the damage text
    // and the found devices are renewed in either case.
    if (read.exists && read.openError.empty()) {
        defaultLoginEnabled_ = read.defaultLogin.value_or(false);
        // The first two cells of the default rows are fixed; the file supplies the rest.
        rows_ = {{std::string(kFirstDefaultIp), std::string(kFirstDefaultMac), {}, {}},
                 {std::string(kSecondDefaultIp), std::string(kSecondDefaultMac), {}, {}}};
        // This is the row the coming entry will take. If the file holds a single device entry,
        // both MAC checks below fire in turn: rows 0 and 1 get the built-in logins, next becomes 2
        // and the device is appended as row 2. If it starts with the second default entry, only
        // the first check fires and the entry lands in row 1.
        std::size_t next = 0;
        for (const LoginFileEntry& entry : read.entries) {
            LoginRow row{entry.ip, entry.mac, entry.userName, entry.password};
            if (const std::string ip = currentIpOf(row.mac); !ip.empty()) row.lastIp = ip;
            if (next == 0 && row.mac != kFirstDefaultMac) rows_[next++] = firstDefaultRow();
            if (next == 1 && row.mac != kSecondDefaultMac) rows_[next++] = secondDefaultRow();
            // A default entry without its user name or password shows the built-in value.
            if (row.user.empty() || row.password.empty()) {
                const LoginRow fallback = next == 0 ? firstDefaultRow() : secondDefaultRow();
                if (row.user.empty()) row.user = fallback.user;
                if (row.password.empty()) row.password = fallback.password;
            }
            if (next < rows_.size()) {
                rows_[next] = std::move(row);
            } else {
                rows_.push_back(std::move(row));
            }
            ++next;
        }
        // Default places the entries did not reach are filled here; for a file without entries
        // both lines run.
        if (next == 0) rows_[next++] = firstDefaultRow();
        if (next == 1) rows_[next++] = secondDefaultRow();
    }
    listFoundDevices();
}

void LoginListModel::listFoundDevices() {
    foundDevices_.clear();
    // The registry is ordered by MAC text, which is the order the list wants.
    for (const DevicePtr& device : manager_.devices(SearchMode::Broadcast)) {
        const DeviceIdentity id = device->identity();
        // The lookup needs rows_ in its final state, so fill() calls this last. addFoundDevice()
        // takes this text apart again, so the separator must change in both places together.
        if (!findRow(id.macText)) foundDevices_.push_back(id.ipAddress + " - " + id.macText);
    }
}

bool LoginListModel::setUser(std::size_t row, std::string user) {
    if (row >= rows_.size()) return false;
    rows_[row].user = std::move(user);
    return true;
}

bool LoginListModel::setPassword(std::size_t row, std::string password) {
    if (row >= rows_.size()) return false;
    rows_[row].password = std::move(password);
    return true;
}

std::optional<std::size_t> LoginListModel::findRow(std::string_view mac) const {
    const auto it =
        std::find_if(rows_.begin(), rows_.end(), [&](const LoginRow& r) { return sameMac(r.mac, mac); });
    if (it == rows_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - rows_.begin());
}

std::optional<std::size_t> LoginListModel::addFoundDevice(std::string_view comboText, Prompter& prompter) {
    const auto dash = comboText.find('-');
    if (comboText.empty() || dash == std::string_view::npos) return std::nullopt;
    const std::size_t start = std::min(dash + 2, comboText.size());
    return addDevice(std::string(comboText.substr(start)), std::string(), prompter);
}

std::optional<std::size_t> LoginListModel::addDevice(const std::string& mac, const std::string& knownIp,
                                                     Prompter& prompter) {
    if (findRow(mac)) {
        prompter.warning(messageText(msg::kDeviceExistsInList), kWarningCaption);
        return std::nullopt;
    }
    std::string ip = currentIpOf(canonicalMac(mac));
    if (ip.empty()) ip = knownIp;
    const Settings& s = manager_.settings();
    rows_.push_back({ip, canonicalMac(mac), s.firstDefaultUser, s.firstDefaultPassword});
    return rows_.size() - 1;
}

bool LoginListModel::remove(std::size_t row) {
    // Erasing moves the later rows up by one, so row numbers a caller kept from before no longer
    // fit.
    if (row < 2 || row >= rows_.size()) return false;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
    return true;
}

std::optional<LoginListModel::Fault> LoginListModel::validate() const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const LoginRow& row = rows_[i];
        // The lower limit is tested first: a 3-character password with a 40-character user name
        // reports kPasswordTooShort. Sizes count bytes, not displayed characters.
        if (row.password.size() < kMinPasswordLength || row.user.empty())
            return Fault{i, msg::kPasswordTooShort};
        if (row.password.size() > kMaxPasswordLength || row.user.size() > kMaxPasswordLength) {
            return Fault{i, msg::kPasswordTooLong};
        }
    }
    return std::nullopt;
}

LoginListModel::SaveResult LoginListModel::save(Prompter& prompter) {
    if (const auto fault = validate()) {
        prompter.warning(messageText(fault->message), kWarningCaption);
        return SaveResult::Invalid;
    }
    std::vector<LoginFileEntry> entries;
    for (const LoginRow& row : rows_) {
        // Rows are kept without a last address too: a device that is not found right now still
        // has its login.
        if (row.mac.empty()) continue;
        // The fields are filled by position, with the user name before the MAC, while LoginRow has
        // the MAC first. Swapped strings would still compile. Row order is kept, which puts the
        // default logins first, where fill() expects them.
        entries.push_back({row.lastIp, row.user, row.mac, row.password});
    }
    const Settings& settings = manager_.settings();
    const LoginFileWrite written = writeLoginFile(dataFolder_, settings.passwordMaskTable, utilityPassword_,
                                                  defaultLoginEnabled_, entries);
    if (!written) {
        prompter.warning(kSaveFail, kWarningCaption);
        return SaveResult::Failed;
    }
    if (written.backup) prompter.information(loginBackupText(*written.backup), kMessageCaption);
    damageText_.clear();
    prompter.information(kSaveOk, kMessageCaption);
    // The session is touched only after the file has been written, since the reload reads it back.
    // A failed write has already returned, leaving the table and the learned logins as they were.
    manager_.loginTable().clearLearned();
    loadLoginTable(manager_.loginTable(), settings, dataFolder_, utilityPassword_);
    manager_.defaultLoginEnabled = defaultLoginEnabled_;
    return SaveResult::Saved;
}

}  // namespace nimbrel
