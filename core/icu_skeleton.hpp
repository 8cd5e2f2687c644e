#pragma once
// Number and date-time skeletons of ICU message arguments ("{n, number, ::currency/EUR}").
#include <string_view>
#include <vector>

#include "core/icu.hpp"

namespace quillet {

// Splits a number skeleton (the text after "::", leading spaces removed) into tokens and checks
// them. False when the skeleton is empty, has an empty option ("currency/"), or is refused by the
// skeleton reader: "integer-width" without exactly one option or with maximum or exact digits,
// "unit"/"measure-unit" without an option, a fraction stem with more than one option, a
// significant-digits stem or option without "@" ("##", "+", "r", an empty stem), and an unknown
// stem starting with "E" that is not a concise scientific notation ("E0", "EE+!00").
bool parseNumberSkeleton(std::string_view skeleton, std::vector<IcuNumberSkeletonToken>& tokens);

// False when a date-time skeleton uses a field the formatter does not support: years Y u U r,
// quarters, weeks, D and F, e and c shorter than four letters, periods b and B, and time zones
// other than z. Fields inside quotes are ignored.
bool isSupportedDateTimeSkeleton(std::string_view pattern);

}  // namespace quillet
