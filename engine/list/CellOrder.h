#pragma once
// How the cells of a list column compare, so that a sorted column reads the way an administrator
// expects: running numbers and addresses by value, hardware addresses by their bytes, and versions
// and other text with their digit runs taken as numbers ("2.10" after "2.9").

#include <cstdint>
#include <string_view>

namespace nimbrel {

enum class SortKind : std::uint8_t { Number, Address, Mac, Natural };

/// True when `a` sorts before `b` in a column of `kind`. A cell that does not read as the kind
/// (empty, or text where a value was expected) sorts after every cell that does, and such cells
/// compare among themselves in natural order.
bool cellLess(SortKind kind, std::string_view a, std::string_view b);

/// Natural order: runs of digits compare by their value, other characters without regard to case.
/// Ties are broken by the plain text, so that distinct texts never compare equal.
int naturalCompare(std::string_view a, std::string_view b);

}  // namespace nimbrel
