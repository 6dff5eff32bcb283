#pragma once

namespace brevlan::test {

// The eight-line example log with CR LF line ends: one call worked once
// (Q1AA), one worked twice (Q2BB), and records over one and two lines.
inline constexpr const char* kEightLineLog =
    "ADIF export\r\n"
    "<ADIF_VER:5>3.1.0\r\n"
    "<EOH>\r\n"
    "<CALL:4>Q1AA <BAND:3>20M\r\n"
    "<EOR>\r\n"
    "<call:4>Q2BB <band:3>40m <eor>\r\n"
    "<CALL:4>Q2BB\r\n"
    "<BAND:3>80M <EOR>\r\n";

}  // namespace brevlan::test
