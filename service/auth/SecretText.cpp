#include "service/auth/SecretText.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

namespace nimbrel::service {

namespace {
// Past every library's short-string buffer, so the text lives on the heap and a move hands over
// the pointer instead of copying bytes that would stay behind unwiped.
constexpr std::size_t kHeapCapacity = 64;
}  // namespace

void wipeString(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

SecretText::SecretText(std::string&& source) {
    text_.reserve(std::max(source.size(), kHeapCapacity));
    text_.assign(source);
    wipeString(source);
}

SecretText SecretText::copyOf(std::string_view text) {
    std::string copy;
    copy.reserve(std::max(text.size(), kHeapCapacity));
    copy.assign(text);
    return SecretText(std::move(copy));
}

SecretText::~SecretText() {
    wipe();
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    other.text_.clear();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.text_.clear();
    }
    return *this;
}

void SecretText::wipe() {
    wipeString(text_);
}

}  // namespace nimbrel::service
