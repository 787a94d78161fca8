// The agent's work folder in the policy tests' imagined profile.
#pragma once

namespace orvik::policy {

inline constexpr char kData[] = "C:\\Users\\eva\\AppData\\Local\\Palvendo";
inline constexpr char kWork[] = "C:\\Users\\eva\\AppData\\Local\\Palvendo\\work";

}  // namespace orvik::policy
