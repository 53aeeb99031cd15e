#pragma once
// The fields of a device that the faces list, in one table: the desktop list's fixed columns, the
// command line's search table, CSV and JSON, and the order of each column when sorted.

#include <span>
#include <string>
#include <string_view>

#include "engine/list/CellOrder.h"
#include "engine/list/DeviceList.h"
#include "engine/list/ListExport.h"

namespace nimbrel {

struct DeviceField {
    std::string_view caption;  // the list's heading; empty for a field no list shows
    std::string_view infoKey;  // the key of the device's information it is read from; empty if none
    int defaultWidth;          // pixels
    SortKind sort;
    std::string_view csvName;   // empty: not written to CSV
    std::string_view jsonName;  // empty: not written to JSON
    CellType type;              // how JSON writes it
    std::string (*text)(const DeviceRow& row);
};

/// Every field, in the order the list and the command line show them.
std::span<const DeviceField> deviceFields();
/// The fields a fresh list shows, the running number first.
std::span<const DeviceField> fixedListFields();
/// The field shown under `caption` or read from the information key `caption`; none if neither.
const DeviceField* findDeviceField(std::string_view caption);
/// How a column headed `caption` sorts: by its field, else by the kind of value it names.
SortKind sortKindFor(std::string_view caption);

/// A table of the rows: a heading per field that has a caption, a line per row. A source makes each
/// line as it is asked for and reads `rows`, which must outlive it.
TableSource fixedFieldSource(const std::vector<DeviceRow>& rows);
ShownTable fixedFieldTable(const std::vector<DeviceRow>& rows);
/// The fields with a CSV name, under that name.
TableSource csvFieldSource(const std::vector<DeviceRow>& rows);
ShownTable csvFieldTable(const std::vector<DeviceRow>& rows);
/// The fields with a JSON name, under that name, with their types.
TableSource jsonFieldSource(const std::vector<DeviceRow>& rows);
ShownTable jsonFieldTable(const std::vector<DeviceRow>& rows);

}  // namespace nimbrel
