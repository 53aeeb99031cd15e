/*
 * Checks the tables of device fields that the list, the CSV output and the JSON output are built
 * from. One sample DeviceRow goes through each table function, and the tests compare headers, cell
 * texts and cell types. The list's default columns are checked against the same fixed fields, so a
 * field added to one and not the other fails here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/device/ZrnDevice.h"
#include "engine/list/DeviceFields.h"
#include "engine/list/ListColumns.h"

namespace nimbrel {
namespace {

DeviceRow row() {
    DeviceRow r;
    r.number = 3;
    r.modelName = "ZR-5000";
    r.ipAddress = "198.18.0.10";
    r.macText = "00:1A:2B:00:00:01";
    r.subnetMask = "255.255.255.0";
    r.firmwareVersion = "2.6.4";
    r.capabilityFlags = 17;
    r.locked = false;
    return r;
}

TEST(DeviceFields, TheListAndTheCommandLineShareOneTable) {
    const ShownTable table = fixedFieldTable({row()});
    EXPECT_EQ(table.headers,
              (std::vector<std::string>{"No.", "Model name", "IP address", "Device MAC address",
                                        "Subnet mask", "Firmware version", "Protocol version"}));
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0], (std::vector<std::string>{"3", "ZR-5000", "198.18.0.10", "00:1A:2B:00:00:01",
                                                       "255.255.255.0", "2.6.4", "17"}));
    // A fresh list's columns are the fixed fields after the number.
    const auto fixed = fixedListFields();
    // One more than the default columns because "No." comes first. The check is fatal so that the
    // index i + 1 below stays in range.
    ASSERT_EQ(fixed.size(), defaultColumnCaptions().size() + 1);
    for (std::size_t i = 0; i < defaultColumnCaptions().size(); ++i)
        EXPECT_EQ(fixed[i + 1].caption, defaultColumnCaptions()[i]);
}

TEST(DeviceFields, CsvAndJsonNamesAreUniqueAndTyped) {
    const ShownTable csv = csvFieldTable({row()});
    const ShownTable json = jsonFieldTable({row()});
    // A set drops duplicates, so the sizes agree only if every header is different.
    EXPECT_EQ(std::set<std::string>(csv.headers.begin(), csv.headers.end()).size(), csv.headers.size());
    EXPECT_EQ(json.headers.front(), "modelName");
    // Looks columns up by name, so apart from modelName coming first the test does not fix their
    // order. An unknown name records a failure and returns 0, a valid index, so the remaining
    // checks still run.
    const auto at = [&json](const std::string& name) {
        for (std::size_t i = 0; i < json.headers.size(); ++i)
            if (json.headers[i] == name) return i;
        ADD_FAILURE() << "no JSON field " << name;
        return std::size_t{0};
    };
    EXPECT_EQ(json.types[at("capabilityFlags")], CellType::Number);
    EXPECT_EQ(json.rows[0][at("capabilityFlags")], "17");
    EXPECT_EQ(json.types[at("locked")], CellType::Flag);
    // Cells are text even in typed columns; the type beside them says how the text is to be read.
    EXPECT_EQ(json.rows[0][at("locked")], "false");
    EXPECT_EQ(findDeviceField(std::string(column::kDeviceMac))->sort, SortKind::Mac);
    EXPECT_EQ(findDeviceField("no such caption"), nullptr);
}

}  // namespace
}  // namespace nimbrel
