#pragma once

#include <cstdint>

#include "services/services.h"

namespace romsift {

/// What the step that printed a run's last line did. It returns this to the main flow, which
/// ends the run on it at once: discarding one is a fault.
struct [[nodiscard]] RunOutcome {
  enum class Kind : std::uint8_t {
    /// The credits screen.
    CreditsShown,
    /// The generic image was written: "Done OK.".
    ImageWritten,
    /// The typed scan walked every window and saved count pieces (at least 1): the verdict.
    PiecesSaved,
    /// The typed scan stopped at the save that used its last name: the too-many line.
    TooManyPieces,
    /// The BenQ image was written and its verdict is sound.
    BenqExtracted,
    /// The BenQ image was written, but its verdict warns not to flash it.
    BenqDoNotFlash,
    /// No piece was saved: the verdict over the typical strings seen.
    NothingFound,
  };

  Kind kind = Kind::NothingFound;
  /// The pieces saved (PiecesSaved; BenqExtracted: before the image, which took the first one's
  /// name), which tells one file from several to choose from.
  std::int64_t count = 0;

  friend bool operator==(const RunOutcome&, const RunOutcome&) = default;
};

/// The exit status of a run that ended with outcome: 0 when exactly one file to trust was
/// written (and for the credits); 3 when two or more pieces were saved, or a BenQ image beside
/// pieces saved before it, so that a script never takes one of them for the image; 2 when a file
/// was written that the verdict warns of (the BenQ warnings, the too-many stop); 1 when nothing was
/// written, so that an older file of that name is no result.
constexpr int exit_status(RunOutcome outcome) noexcept {
  switch (outcome.kind) {
    case RunOutcome::Kind::NothingFound: return kStatusNothingWritten;
    case RunOutcome::Kind::BenqDoNotFlash:
    case RunOutcome::Kind::TooManyPieces: return kStatusDoNotFlash;
    case RunOutcome::Kind::PiecesSaved:
    case RunOutcome::Kind::BenqExtracted: return outcome.count > 1 ? kStatusChoose : kStatusDone;
    case RunOutcome::Kind::CreditsShown:
    case RunOutcome::Kind::ImageWritten: break;
  }
  return kStatusDone;
}

}  // namespace romsift
