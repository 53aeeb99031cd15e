#pragma once
// Small helpers the SOCI repositories share: limits as SQL numbers, nullable values, and a
// statement whose bound values are chosen at run time (a filter given or not) while its text comes
// only from fixed pieces.

#include <soci/soci.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>

#include "service/store/StoreError.h"

namespace nimbrel::store {

/// A page size for LIMIT: 0 means every row.
inline long long sqlLimit(std::size_t limit) {
    return limit == 0 ? std::numeric_limits<long long>::max() : static_cast<long long>(limit);
}

inline long long sqlCount(std::size_t count) {
    return count > static_cast<std::size_t>(std::numeric_limits<long long>::max())
               ? std::numeric_limits<long long>::max()
               : static_cast<long long>(count);
}

/// A value read from a column that may be NULL.
struct NullableInt {
    long long value = 0;
    soci::indicator indicator = soci::i_null;
    std::optional<std::int64_t> get() const {
        return indicator == soci::i_ok ? std::optional<std::int64_t>(value) : std::nullopt;
    }
};

/// A value bound to a placeholder that may be NULL.
struct BoundInt {
    explicit BoundInt(std::optional<std::int64_t> v)
        : value(v.value_or(0)), indicator(v ? soci::i_ok : soci::i_null) {}
    long long value;
    soci::indicator indicator;
};

/// Conditions joined with AND and the values they bind, in placeholder order. The values live in
/// deques so that the references SOCI keeps stay valid while more are added.
class Conditions {
  public:
    void add(const char* condition, std::string value) {
        text_ += text_.empty() ? " WHERE " : " AND ";
        text_ += condition;
        texts_.push_back(std::move(value));
        order_.push_back(Kind::Text);
    }
    void add(const char* condition, long long value) {
        text_ += text_.empty() ? " WHERE " : " AND ";
        text_ += condition;
        numbers_.push_back(value);
        order_.push_back(Kind::Number);
    }
    const std::string& text() const { return text_; }
    void bind(soci::details::prepare_temp_type& prepared) {
        std::size_t text = 0;
        std::size_t number = 0;
        for (Kind kind : order_) {
            if (kind == Kind::Text) {
                prepared, soci::use(texts_[text++]);
            } else {
                prepared, soci::use(numbers_[number++]);
            }
        }
    }

  private:
    enum class Kind { Text, Number };
    std::string text_;
    std::deque<std::string> texts_;
    std::deque<long long> numbers_;
    std::deque<Kind> order_;
};

/// The number of rows the last execution of `statement` changed.
inline long long changedRows(soci::statement& statement) {
    return statement.get_affected_rows();
}

}  // namespace nimbrel::store
