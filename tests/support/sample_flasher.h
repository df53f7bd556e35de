#pragma once

#include <cstddef>

#include "common/bytes.h"

namespace romsift::testing {

// README's sample flasher, as make_sample writes it: a plain DOS program's header, then code-like
// noise, holding one generic image of 1 MiB. The scripts take the image's place from
// "make_sample --image"; the tests from here.
inline constexpr std::size_t kSampleSize = 1200000;
/// The image's 1-based start and its length.
inline constexpr Position kSampleImageStart = 100001;
inline constexpr Position kSampleImageSize = 1048576;

}  // namespace romsift::testing
