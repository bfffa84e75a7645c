#pragma once
// The texts of a gl_auxiliaries row, cut to their columns as every sync of
// catalogues into the auxiliaries writes them: the Description holds 50
// characters, the Auxiliary code 20 (item numbers).

#include <string>
#include <string_view>

#include "base/strings.h"

namespace brulon {

inline constexpr size_t kAuxiliaryDescriptionCharacters = 50;
inline constexpr size_t kAuxiliaryCodeCharacters = 20;

inline std::string AuxiliaryDescription(std::string_view text) {
  return std::string(LeftCharacters(text, kAuxiliaryDescriptionCharacters));
}
inline std::string AuxiliaryCode(std::string_view text) {
  return std::string(LeftCharacters(text, kAuxiliaryCodeCharacters));
}

}  // namespace brulon
