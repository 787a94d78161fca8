// What the login requests tell the user, in Czech, Slovak or English.
#pragma once

#include <string>
#include <string_view>

namespace orvik::logins {

// Picks the Czech text for "cs", the English one for "en" and the Slovak one
// for any other language code (a missing one too).
class TextChooser {
 public:
  explicit TextChooser(std::string lang) : lang_(std::move(lang)) {}
  const std::string& lang() const { return lang_; }
  std::string operator()(std::string_view cs, std::string_view sk, std::string_view en) const {
    return std::string(lang_ == "cs" ? cs : lang_ == "en" ? en : sk);
  }

 private:
  std::string lang_;
};

enum class LoginText {
  kProgramCaption,  // the credential prompt's caption for a program's login
  kProgramChanged,  // the chosen program changed while the prompt was open
  kSaveFailed,      // followed by the error
  kKROSCaption,
  kKROSPrompt,
  kKROSSaveFailed,  // followed by the error
  kMRPNotRemoved,
};
std::string loginText(LoginText which, const TextChooser& pick);

// The prompt's text for a program login of `product`: Omega's and Olymp's
// name the program; POHODA's and PAMICA's speak of XML, naming the program in
// the language's own form.
std::string programPromptText(std::string_view product, const TextChooser& pick);

}  // namespace orvik::logins
