#include "engine/list/ColumnChoice.h"

#include <algorithm>
#include <limits>

#include "engine/list/ListColumns.h"

namespace nimbrel {

void ColumnChoice::init(const std::optional<std::vector<std::string>>& fromFile,
                        const std::vector<std::string>& listCaptions) {
    if (fromFile) shown_ = *fromFile;
    if (shown_.empty() && listCaptions.size() >= 2)
        shown_.assign(listCaptions.begin() + 1, listCaptions.end());
    if (shown_.size() > kMostListColumns) shown_.resize(kMostListColumns);
}

void ColumnChoice::fillAvailable(const std::map<std::string, std::size_t>& knownCaptions) {
    available_.clear();
    for (const auto& [caption, width] : knownCaptions) {
        if (isColumnCaption(caption) && std::find(shown_.begin(), shown_.end(), caption) == shown_.end())
            available_.push_back(caption);
    }
}

void ColumnChoice::moveRows(std::vector<std::string>& from, std::vector<std::string>& to,
                            std::vector<int> rows, std::size_t most) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (auto it = rows.rbegin(); it != rows.rend() && to.size() < most; ++it) {
        if (*it < 0 || *it >= static_cast<int>(from.size())) continue;
        to.push_back(from[*it]);
        from.erase(from.begin() + *it);
    }
}

void ColumnChoice::add(std::vector<int> rows) {
    moveRows(available_, shown_, std::move(rows), kMostListColumns);
}

void ColumnChoice::remove(std::vector<int> rows) {
    moveRows(shown_, available_, std::move(rows), std::numeric_limits<std::size_t>::max());
}

void ColumnChoice::addAll() {
    const std::size_t room = kMostListColumns - std::min(shown_.size(), kMostListColumns);
    const auto moved = available_.begin() + static_cast<std::ptrdiff_t>(std::min(room, available_.size()));
    shown_.insert(shown_.end(), available_.begin(), moved);
    available_.erase(available_.begin(), moved);
}

void ColumnChoice::removeAll() {
    available_.insert(available_.end(), shown_.begin(), shown_.end());
    shown_.clear();
}

std::optional<int> ColumnChoice::moveUp(const std::vector<int>& rows) {
    if (rows.size() != 1 || rows.front() < 0 || rows.front() >= static_cast<int>(shown_.size()))
        return std::nullopt;
    const int row = rows.front();
    // The top row counts as a valid selection, so it is returned unchanged and stays selected.
    if (row == 0) return row;
    std::swap(shown_[row], shown_[row - 1]);
    return row - 1;
}

std::optional<int> ColumnChoice::moveDown(const std::vector<int>& rows) {
    if (rows.size() != 1 || rows.front() < 0 || rows.front() >= static_cast<int>(shown_.size()))
        return std::nullopt;
    const int row = rows.front();
    if (row + 1 == static_cast<int>(shown_.size())) return row;
    std::swap(shown_[row], shown_[row + 1]);
    return row + 1;
}

void ColumnChoice::restoreDefault() {
    available_.insert(available_.end(), shown_.begin(), shown_.end());
    const auto& defaults = defaultColumnCaptions();
    shown_.assign(defaults.begin(), defaults.end());
    // Walks backwards so that an erase does not move entries still to be checked; the test before
    // the decrement ends the loop at index 0 without wrapping the unsigned counter.
    for (auto it = available_.size(); it-- > 0;) {
        if (std::find(shown_.begin(), shown_.end(), available_[it]) != shown_.end()) {
            available_.erase(available_.begin() + static_cast<long>(it));
        }
    }
}

}  // namespace nimbrel
