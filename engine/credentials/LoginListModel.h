#pragma once
// The device login list as the "Device Login Options" dialog edits it: rows 0 and 1 are the two
// default logins, every further row one device entry; found devices can be added, entries
// deleted, and the whole list is validated and saved to custom.dat.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Prompter.h"
#include "engine/discovery/SearchManager.h"

namespace nimbrel {

struct LoginRow {
    std::string lastIp;
    std::string mac;
    std::string user;
    std::string password;
    bool operator==(const LoginRow&) const = default;
};

class LoginListModel {
  public:
    /// Two rows of default logins from the settings, as for a missing custom.dat.
    LoginListModel(SearchManager& manager, std::filesystem::path dataFolder, std::string utilityPassword);

    /// Fills the rows and the switch from custom.dat when it exists (a found device's current
    /// address replaces its stored one), and the found devices not yet listed.
    void fill();
    /// What is wrong with custom.dat as fill() found it; empty when it read cleanly.
    const std::string& damageText() const { return damageText_; }

    const std::vector<LoginRow>& rows() const { return rows_; }
    bool defaultLoginEnabled() const { return defaultLoginEnabled_; }
    void setDefaultLoginEnabled(bool on) { defaultLoginEnabled_ = on; }
    /// User name and password are the editable cells; false for a row that does not exist.
    bool setUser(std::size_t row, std::string user);
    bool setPassword(std::size_t row, std::string password);
    /// The row of `mac` (any letter case), if any.
    std::optional<std::size_t> findRow(std::string_view mac) const;

    /// "IP - MAC" for every found device that is not a row yet, ascending by MAC.
    const std::vector<std::string>& foundDevices() const { return foundDevices_; }

    /// The Add button with `comboText` selected (nothing selected: empty). The MAC starts two
    /// characters after the first "-". A MAC already listed gives message 4150 and no row.
    /// Returns the new row.
    std::optional<std::size_t> addFoundDevice(std::string_view comboText, Prompter& prompter);
    /// Adds a row for `mac` with the default first login; its last IP is the found device's
    /// current address, else `knownIp`.
    std::optional<std::size_t> addDevice(const std::string& mac, const std::string& knownIp,
                                         Prompter& prompter);
    /// Removes a device row; rows 0 and 1 stay.
    bool remove(std::size_t row);

    struct Fault {
        std::size_t row = 0;
        int message = 0;
    };
    /// The first faulty row from the top: 4135 for a password under 4 characters or an empty
    /// user name, 4136 for a password or user name over 32.
    std::optional<Fault> validate() const;

    enum class SaveResult { Saved, Invalid, Failed };
    /// Validates (warning at the first fault), writes custom.dat whole ("Save Fail." and the old
    /// file kept when it cannot), tells where a damaged previous file was kept, then "Save OK.",
    /// forgets the learned logins and reloads the login table.
    SaveResult save(Prompter& prompter);

  private:
    LoginRow firstDefaultRow() const;
    LoginRow secondDefaultRow() const;
    std::string currentIpOf(const std::string& mac);
    void listFoundDevices();

    SearchManager& manager_;
    std::filesystem::path dataFolder_;
    std::string utilityPassword_;
    std::vector<LoginRow> rows_;
    bool defaultLoginEnabled_ = false;
    std::vector<std::string> foundDevices_;
    std::string damageText_;
};

}  // namespace nimbrel
