#include "engine/device/InfoCells.h"

#include <algorithm>

namespace nimbrel {

std::optional<std::size_t> InfoCells::slotOf(std::string_view caption) {
    const auto it = std::find(kSlotted.begin(), kSlotted.end(), caption);
    if (it == kSlotted.end()) return std::nullopt;
    return static_cast<std::size_t>(it - kSlotted.begin());
}

void InfoCells::set(std::string_view caption, std::string value) {
    if (const auto slot = slotOf(caption)) {
        slots_[*slot] = std::move(value);
        filled_.set(*slot);
        return;
    }
    const auto it = others_.find(caption);
    if (it != others_.end()) {
        it->second = std::move(value);
    } else {
        others_.emplace(std::string(caption), std::move(value));
    }
}

bool InfoCells::contains(std::string_view caption) const {
    if (const auto slot = slotOf(caption)) return filled_.test(*slot);
    return others_.find(caption) != others_.end();
}

std::string InfoCells::text(std::string_view caption) const {
    if (const auto slot = slotOf(caption)) return slots_[*slot];
    const auto it = others_.find(caption);
    return it == others_.end() ? std::string() : it->second;
}

std::map<std::string, std::string> InfoCells::all() const {
    std::map<std::string, std::string> out(others_.begin(), others_.end());
    for (std::size_t slot = 0; slot < kSlotted.size(); ++slot) {
        if (filled_.test(slot)) out.emplace(std::string(kSlotted[slot]), slots_[slot]);
    }
    return out;
}

}  // namespace nimbrel
