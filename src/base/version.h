// The version every program prints and the packages carry (CMake reads it
// from here).
#pragma once

constexpr const char *torvane_version = "0.9.0";
