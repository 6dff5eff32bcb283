#pragma once

namespace brevlan {

// The texts of the expected conditions that the window shows in its error
// box and brevlan-split on standard error.
inline constexpr const char* kNoSourceFileMessage = "No source file set!";
inline constexpr const char* kNoHeaderMessage = "<EOH> not found - no valid ADIF file!";
// The log was written to, cut or replaced while a run was splitting it; the
// run stopped before anything replaced the outputs.
inline constexpr const char* kLogChangedMessage = "The log changed while it was being split.";

}  // namespace brevlan
