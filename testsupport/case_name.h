// Readable names for the cases of parameterised tests: a case's own text made
// into a test name (letters and digits kept, every other run of characters one
// underscore), so that a failing case is named in the output, not dumped as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string case_name(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "case" : out;
}

// Name generator for cases with a `name` member; the index keeps names unique.
struct NamedCase {
    template <class Info>
    std::string operator()(const Info& info) const {
        return case_name(info.param.name) + "_" + std::to_string(info.index);
    }
};

}  // namespace testsupport
