#pragma once
#include "core/model.hpp"

namespace quillet {

// The registry holding every format adapter of this build.
const FormatRegistry& formatRegistry();

}  // namespace quillet
