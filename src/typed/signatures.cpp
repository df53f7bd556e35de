/*
 * Groups constant byte patterns into rows that the typed scan picks by index.
 */
#include "typed/signatures.h"

namespace romsift {

namespace {

constexpr std::uint8_t kLocator1[] = {0x02, 0x00, 0x5B, 0xD9};
constexpr std::uint8_t kLocator2[] = {0x02, 0x42, 0x98, 0xC6};
constexpr std::uint8_t kLocator3[] = {0x00, 0x00, 0x05, 0xF4};
constexpr std::uint8_t kLocator4[] = {0x02, 0x41, 0xBC, 0xC6};
constexpr std::uint8_t kTail1[] = {0x00, 0x00, 0x00, 0x46};
constexpr std::uint8_t kTailFF[] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint8_t kIletno[] = {'I', 'L', 'E', 'T', 'N', 'O'};
constexpr std::uint8_t kLtrBoot[] = {'L', 'T', 'R', '-', 'B', 'O', 'O', 'T'};

}  // namespace

// A locator hit's index selects the tail and marker of the same row, so a row's fields must stay
// together. Rows two and four differ only in their locators.
const std::array<SignatureSet, 4> kSignatureTable = {{
    {kLocator1, kTail1, {}},
    {kLocator2, kTailFF, kIletno},
    {kLocator3, kTailFF, kLtrBoot},
    {kLocator4, kTailFF, kIletno},
}};

}  // namespace romsift
