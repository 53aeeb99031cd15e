#pragma once
// A password, token or session secret in memory: it has one owner, is never copied, and its bytes
// are wiped when it goes. What it is made from is wiped too, so the caller's buffer (a parsed
// request body's field, a line read from stdin) holds no second copy.

#include <string>
#include <string_view>

namespace nimbrel::service {

class SecretText {
  public:
    SecretText() = default;
    /// Takes the text and wipes `source`.
    explicit SecretText(std::string&& source);
    /// Copies the text; the caller wipes its own buffer.
    static SecretText copyOf(std::string_view text);
    ~SecretText();

    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    std::string_view view() const { return text_; }
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }
    /// The text as a C string, for the hashing calls that take one.
    const char* c_str() const { return text_.c_str(); }

  private:
    void wipe();

    std::string text_;
};

/// Wipes a string's bytes in place and empties it.
void wipeString(std::string& text);

}  // namespace nimbrel::service
