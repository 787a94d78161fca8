// Text folding by which the programs' captions, titles and menu texts are
// compared: without regard to case, diacritics, accelerator marks, white
// space or a title shown through the wrong code page.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::text {

// Drops each "&" that a character other than white space follows (the
// accelerator marks), then joins the words with single spaces.
std::string plain(std::string_view s);
// plain, then without non-spacing marks (decomposed, marks removed,
// recomposed), in lower case: "&Uložiť  záznam" folds to "ulozit zaznam".
std::string fold(std::string_view s);
// fold after putting right the letters of a Central European title that
// came through a Western European code page ("È" for "Č", ...).
std::string foldShown(std::string_view s);
// A STORMWARE login dialog's title, in Czech or Slovak.
bool stormwareLogin(std::string_view title);
// The words that lose letters, or become equal to another word of the set,
// when the Czech and Slovak letters a Western European code page lacks fall
// back to their base letters; sorted by bytes.
std::vector<std::string> lossyWords(const std::set<std::string>& words);

}  // namespace orvik::text
