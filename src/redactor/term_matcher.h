// The word-list matcher, under the engine's name: it lives in base, where
// the formats' search for originals left in a package uses it too.
#pragma once

#include "base/term_matcher.h"

namespace tr::redactor {

using ::tr::TermMatcher;

}  // namespace tr::redactor
