#pragma once
// The search result as a table, JSON or CSV.

#include <ostream>
#include <vector>

#include "engine/list/DeviceList.h"

namespace nimbrel::cli {

enum class OutputFormat { Table, Json, Csv };

void printDevices(std::ostream& out, const std::vector<DeviceRow>& rows, OutputFormat format);

}  // namespace nimbrel::cli
