#pragma once
// Input rules of the single-address and address-range searches.

#include <string>
#include <vector>

namespace nimbrel {

enum class RangeField { None, Start, End };

struct InputCheck {
    int message = 0;  // numbered user message; 0 when the input is accepted
    RangeField focus = RangeField::None;
    bool ok() const { return message == 0; }
};

/// A single-address search needs an address other than 0.0.0.0, in dotted IPv4 form.
InputCheck checkSingleAddress(const std::string& ip);

/// A range lies inside one class C network, runs upwards, and neither end is a network or
/// broadcast number (0 or 255).
InputCheck checkRange(const std::string& start, const std::string& end);

/// Every address from start to end, both included; empty unless `checkRange` accepts them.
std::vector<std::string> rangeTargets(const std::string& start, const std::string& end);

}  // namespace nimbrel
