#pragma once
// Whether bytes are well-formed UTF-8, as the C library's converter judges them: a judge that is
// not the code under test.

#include <iconv.h>

#include <string>
#include <vector>

namespace nimbrel::test {

inline bool isWellFormedUtf8(const std::string& text) {
    const iconv_t convert = ::iconv_open("UTF-32LE", "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1)) return false;
    std::string input = text;
    std::vector<char> output(4 * input.size() + 4);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    const std::size_t result = ::iconv(convert, &in, &inLeft, &out, &outLeft);
    ::iconv_close(convert);
    return result != static_cast<std::size_t>(-1) && inLeft == 0;
}

}  // namespace nimbrel::test
