#pragma once
// Sets the decimal separator for one test and puts the old one back.

#include "platform/conversions.hpp"

namespace sonivel {

class SeparatorScope {
public:
    explicit SeparatorScope(char separator)
        : old_(DecimalSeparator()) {
        SetDecimalSeparator(separator);
    }
    ~SeparatorScope() { SetDecimalSeparator(old_); }
    SeparatorScope(const SeparatorScope&) = delete;
    SeparatorScope& operator=(const SeparatorScope&) = delete;

private:
    char old_;
};

} // namespace sonivel
