#pragma once
// The version the tool shows in its title and about box.

inline constexpr char ToolVersion[] = "v02.01.01";
