#pragma once
// The two lists of the list customisation: the captions that can be shown and the captions shown,
// in order, and the moves between them. No more than kMostListColumns are shown.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

class ColumnChoice {
  public:
    const std::vector<std::string>& available() const { return available_; }
    const std::vector<std::string>& shown() const { return shown_; }

    /// The shown captions from the column file when there is one; else, when nothing is shown yet,
    /// from the list's current columns after the number column.
    void init(const std::optional<std::vector<std::string>>& fromFile,
              const std::vector<std::string>& listCaptions);
    /// Every known caption that is not shown becomes available, in the table's order.
    void fillAvailable(const std::map<std::string, std::size_t>& knownCaptions);

    // Moves of the selected rows (indices into the source list), taken from the bottom up.
    void add(std::vector<int> rows);
    void remove(std::vector<int> rows);
    void addAll();
    void removeAll();
    /// Swaps the one selected shown caption with its neighbour; returns the row now selected, or
    /// nothing when not exactly one row was selected. At the edge the row stays where it is.
    std::optional<int> moveUp(const std::vector<int>& rows);
    std::optional<int> moveDown(const std::vector<int>& rows);
    /// The six default captions are shown again; everything else becomes available.
    void restoreDefault();

  private:
    /// Moves no more than `to` can take: it stops at `most` captions.
    static void moveRows(std::vector<std::string>& from, std::vector<std::string>& to, std::vector<int> rows,
                         std::size_t most);
    std::vector<std::string> available_;
    std::vector<std::string> shown_;
};

}  // namespace nimbrel
